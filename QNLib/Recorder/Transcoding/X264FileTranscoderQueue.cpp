// The MP4 transcoding queue: the worker thread and its runs of the ffmpeg program.
#include "QNLib/Recorder/Transcoding/X264FileTranscoderQueue.h"

#include <Poco/Exception.h>
#include <Poco/Process.h>

#include <boost/asio/post.hpp>
#include <boost/filesystem.hpp>
#include <cstdio>

#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Recorder {

namespace fs = boost::filesystem;

namespace {
// Feeds movie files one by one to an external encoder and reports each result on the caller's
// event loop. Callers put items in waiting_ under mutex_, run takes them in order on the worker
// thread, transcode waits for the child process, and post sends the outcome to the loop. The same
// mutex and condition variable serve new work and stopping, so a stop also interrupts the wait for
// a child. start must come before enqueue, since loop_ marks the queue as started.
constexpr int kErrLaunch = -1;
constexpr int kErrExit = -2;
constexpr int kErrTimeout = -3;
constexpr int kErrNoOutput = -4;
constexpr int kErrRename = -5;
// The one code run tells apart: it ends the worker without a callback, while the other failures
// hand the input on.
constexpr int kErrStopped = -6;
constexpr std::chrono::milliseconds kPollInterval{20};

// One spelling per file, because isInUse compares plain strings: "/rec/a/../b.mov" becomes
// "/rec/b.mov". The normalisation is textual and resolves no symbolic links.
std::string absolutePath(const std::string& path) {
    boost::system::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path));
    (void)ec;
    return absolute.lexically_normal().string();
}
}  // namespace

X264FileTranscoderQueue& X264FileTranscoderQueue::instance() {
    static X264FileTranscoderQueue queue;
    return queue;
}

X264FileTranscoderQueue::X264FileTranscoderQueue() = default;

X264FileTranscoderQueue::~X264FileTranscoderQueue() {
    // A std::thread destroyed while still joinable would terminate the process.
    stop();
}

void X264FileTranscoderQueue::start(BoostIoServicePtr loop) {
    std::lock_guard<std::mutex> lock(mutex_);
    // stop moves worker_ out before joining, so joinable() alone would let a second worker start
    // during the join; stopping_ covers that gap.
    if (worker_.joinable() || stopping_) return;
    loop_ = std::move(loop);
    worker_ = std::thread([this] { run(); });
}

void X264FileTranscoderQueue::stop() {
    size_t dropped = 0;
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!worker_.joinable()) return;
        stopping_ = true;
        dropped = waiting_.size();
        waiting_.clear();
        // Moved out so the join can happen without the lock: the worker needs mutex_ to see
        // stopping_ and to finish its item.
        worker = std::move(worker_);
    }
    wake_.notify_all();
    worker.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reset only after the join, or the worker could miss the request and go on waiting.
        stopping_ = false;
        loop_.reset();
    }
    if (dropped)
        logErrorCode(__FILE__, __LINE__, "transcoding queue stopped with waiting files",
                     static_cast<int>(dropped));
}

void X264FileTranscoderQueue::setProgram(const std::string& program) {
    std::lock_guard<std::mutex> lock(mutex_);
    program_ = program;
}

void X264FileTranscoderQueue::setTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout_ = timeout;
}

int X264FileTranscoderQueue::enqueue(const std::string& moviePath, Callback done) {
    const std::string input = absolutePath(moviePath);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loop_) {
            logErrorString(__FILE__, __LINE__, "transcoding queue not started", input.c_str());
            return kNotStarted;
        }
        // The running item is not counted here: with 100 waiting and one running, pending() gives
        // 101 and the next file is turned away.
        if (waiting_.size() < kMaxWaiting) {
            waiting_.push_back({input, Storage::mp4CopyPath(input), std::move(done)});
            wake_.notify_one();
            return kQueued;
        }
    }
    // Memory stays bounded, and the file still goes on, as it is.
    logErrorString(__FILE__, __LINE__, "transcoding queue full, file handed on as it is", input.c_str());
    // Outside the locked block because post takes mutex_ itself, and std::mutex is not recursive.
    post(std::move(done), input);
    return kQueueFull;
}

bool X264FileTranscoderQueue::isInUse(const std::string& path) const {
    const std::string absolute = absolutePath(path);
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the input of the running item is kept, so its copy's path is derived again as enqueue
    // did.
    if (!running_.empty() && (absolute == running_ || absolute == Storage::mp4CopyPath(running_)))
        return true;
    for (const Item& item : waiting_)
        if (absolute == item.input || absolute == item.output) return true;
    return false;
}

size_t X264FileTranscoderQueue::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size() + (running_.empty() ? 0 : 1);
}

void X264FileTranscoderQueue::post(Callback done, std::string path) {
    if (!done) return;
    BoostIoServicePtr loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_;
    }
    if (!loop) return;
    // Posting never runs the callback inside this call, so enqueue returns before done can run on
    // the loop's own thread.
    boost::asio::post(*loop, [done = std::move(done), path = std::move(path)] { done(path); });
}

void X264FileTranscoderQueue::run() {
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The condition is checked before sleeping, so an item queued while the worker was
            // busy is found without a new notification.
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            item = std::move(waiting_.front());
            waiting_.pop_front();
            // Set under the same lock as the removal from waiting_, so isInUse never finds the
            // item in neither place.
            running_ = item.input;
        }
        const int rc = transcode(item);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_.clear();
        }
        if (rc == kErrStopped) return;
        // A failed copy still hands the original on, so the upload happens.
        post(std::move(item.done), rc == 0 ? item.output : item.input);
    }
}

int X264FileTranscoderQueue::transcode(const Item& item) {
    std::string program;
    std::chrono::milliseconds timeout;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied once per run: a program or timeout set meanwhile applies from the next item.
        program = program_;
        timeout = timeout_;
    }
    // Beside the final name, so the closing rename stays within one directory.
    const std::string part = item.output + ".part";
    // Absolute paths begin with "/", so no file name can be read as an option; the argument list
    // goes to the program as it is, with no shell between. "-f mp4": the ".part" name tells
    // ffmpeg no format.
    const Poco::Process::Args args = {"-nostdin",  "-y",         "-loglevel", "error", "-i",       item.input,
                                      "-map",      "0:v:0",      "-an",       "-sn",   "-c:v",     "libx264",
                                      "-preset",   "veryfast",   "-bf",       "0",     "-b:v",     "256k",
                                      "-maxrate",  "320k",       "-bufsize",  "640k",  "-pix_fmt", "yuv420p",
                                      "-movflags", "+faststart", "-f",        "mp4",   part};
    int status = -1;
    try {
        Poco::ProcessHandle child = Poco::Process::launch(program, args);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool killed = false;
        bool stopped = false;
        // tryWait gives -1 while the child runs; any other value is its exit status and ends the
        // loop with killed still false.
        while ((status = child.tryWait()) == -1) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!stopping_ && std::chrono::steady_clock::now() < deadline) {
                // Releases mutex_ while waiting. A stop wakes it at once; a wake-up from enqueue
                // merely polls early, and an ended child is noticed after about 20 ms.
                wake_.wait_for(lock, kPollInterval);
                continue;
            }
            stopped = stopping_;
            // Killing and reaping may take time, and callers of enqueue or isInUse should not be
            // held up by it.
            lock.unlock();
            if (!killed) {
                Poco::Process::kill(child);
                killed = true;
            }
            status = child.wait();  // reaps the killed child
            break;
        }
        // Checked before the status, which after a kill says nothing about the encoding itself.
        if (killed) {
            std::remove(part.c_str());
            if (stopped) {
                logErrorString(__FILE__, __LINE__, "transcoding stopped at exit", item.input.c_str());
                return kErrStopped;
            }
            logErrorString(__FILE__, __LINE__, "transcoding timed out, ffmpeg killed", item.input.c_str());
            return kErrTimeout;
        }
    } catch (const Poco::Exception& ex) {
        logErrorString(__FILE__, __LINE__, "cannot run " + program + ": " + ex.displayText(),
                       item.input.c_str());
        std::remove(part.c_str());
        return kErrLaunch;
    } catch (const std::exception& ex) {
        logException(__FILE__, __LINE__, ex, item.input.c_str());
        std::remove(part.c_str());
        return kErrLaunch;
    }
    if (status != 0) {
        logErrorStringCode(__FILE__, __LINE__, "transcoding failed: " + item.input, status);
        std::remove(part.c_str());
        return kErrExit;
    }
    boost::system::error_code ec;
    // An exit status of 0 alone is not taken as success: a missing or empty file also fails the
    // item.
    if (!fs::is_regular_file(part, ec) || fs::file_size(part, ec) == 0) {
        logErrorString(__FILE__, __LINE__, "transcoding wrote no file", part.c_str());
        std::remove(part.c_str());
        return kErrNoOutput;
    }
    // Replaces an earlier copy of the same name in one step, so a reader sees either the old file
    // or the complete new one.
    if (std::rename(part.c_str(), item.output.c_str()) != 0) {
        logErrorStringCode(__FILE__, __LINE__, "cannot rename transcoded file " + part, errno);
        std::remove(part.c_str());
        return kErrRename;
    }
    return 0;
}

}  // namespace QNLib::Recorder
