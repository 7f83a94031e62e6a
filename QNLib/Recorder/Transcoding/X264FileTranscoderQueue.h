// The process-wide MP4 transcoding queue: one worker thread runs the ffmpeg program with its
// libx264 encoder on recording files, one at a time, and hands each result back on the event loop
// that start was given. The copy is written as "<name>.mp4.part" and renamed to "<name>.mp4" when
// complete, so no half-written copy is ever handed on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QNLib/Util/IoService.h"

namespace QNLib::Recorder {

class X264FileTranscoderQueue {
public:
    // Called on the loop's thread with the ".mp4" copy, or with the original path when the copy
    // could not be made (the failure is logged), so an upload still happens.
    using Callback = std::function<void(const std::string& path)>;

    static constexpr size_t kMaxWaiting = 100;
    static constexpr std::chrono::seconds kDefaultTimeout{600};

    // Results of enqueue.
    static constexpr int kQueued = 0;
    static constexpr int kQueueFull = -1;   // logged; the original is handed back untranscoded
    static constexpr int kNotStarted = -2;  // no loop to hand results to; nothing is called back

    // The process's queue, made on first use and stopped (child killed, worker joined) at exit.
    static X264FileTranscoderQueue& instance();

    // A queue of its own (tests); instance() is the one the recorder uses.
    X264FileTranscoderQueue();
    // Kills a running child, reaps it and joins the worker; waiting items are dropped (logged).
    ~X264FileTranscoderQueue();
    X264FileTranscoderQueue(const X264FileTranscoderQueue&) = delete;
    X264FileTranscoderQueue& operator=(const X264FileTranscoderQueue&) = delete;

    // Stores the loop and starts the worker, once; later calls change nothing until a stop.
    void start(BoostIoServicePtr loop);
    // Kills a running child (its input stays; the partial copy is removed), drops the waiting
    // items (logged) and joins the worker; no callback runs for any of them. A later start runs
    // a new worker. Returns at once when no worker runs.
    void stop();

    // The encoder program: a path, or a name looked up on the PATH. Default "ffmpeg".
    void setProgram(const std::string& program);
    // How long one run may take before the child is killed. Default kDefaultTimeout.
    void setTimeout(std::chrono::milliseconds timeout);

    // Queues a copy of moviePath (made absolute). kQueued, kQueueFull or kNotStarted.
    int enqueue(const std::string& moviePath, Callback done);

    // True while path (a movie or its copy, compared as absolute paths) is waiting or being
    // transcoded: clean-up must not delete it.
    bool isInUse(const std::string& path) const;

    // Waiting and running items.
    size_t pending() const;

private:
    struct Item {
        std::string input;
        std::string output;
        Callback done;
    };

    void run();
    // Runs the program on one item: 0 with the copy in place, or a negative code (logged).
    int transcode(const Item& item);
    void post(Callback done, std::string path);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> waiting_;
    std::string running_;  // the input being transcoded, "" when idle
    bool stopping_ = false;
    BoostIoServicePtr loop_;
    std::string program_ = "ffmpeg";
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    std::thread worker_;
};

}  // namespace QNLib::Recorder
