// A handler's worker thread: work that would hold up the recorder service thread (reading the
// series of references and the reply bytes of recorded media, scaling live pictures) runs here,
// and each result is handed back to the service thread. Jobs run one at a time, in the order
// given. A job's two parts and everything they hold (the responders of waiting requests among
// it) are released on the service thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace QNLib::HttpServer::Streamers {

class WorkerThread : public std::enable_shared_from_this<WorkerThread> {
public:
    // loop: the service thread's, where the done parts run.
    static std::shared_ptr<WorkerThread> create(std::shared_ptr<boost::asio::io_context> loop);
    // Stops the thread (a job under way finishes first); jobs not yet run are dropped.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // work runs on the reader thread, then done on the service thread. Called on any thread.
    void post(std::function<void()> work, std::function<void()> done);

private:
    struct Job {
        std::function<void()> work;
        std::function<void()> done;
    };

    explicit WorkerThread(std::shared_ptr<boost::asio::io_context> loop);
    void run();
    void deliver();

    std::shared_ptr<boost::asio::io_context> loop_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::deque<Job> pending_;
    std::deque<Job> finished_;
    bool running_ = true;
    std::thread thread_;
};

}  // namespace QNLib::HttpServer::Streamers
