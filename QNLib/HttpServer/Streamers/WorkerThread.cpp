#include "QNLib/HttpServer/Streamers/WorkerThread.h"

#include <csignal>

#include <boost/asio/post.hpp>

namespace QNLib::HttpServer::Streamers {

std::shared_ptr<WorkerThread> WorkerThread::create(std::shared_ptr<boost::asio::io_context> loop) {
    std::shared_ptr<WorkerThread> reader(new WorkerThread(std::move(loop)));
    reader->thread_ = std::thread([raw = reader.get()] { raw->run(); });
    return reader;
}

WorkerThread::WorkerThread(std::shared_ptr<boost::asio::io_context> loop) : loop_(std::move(loop)) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wakeUp_.notify_one();
    if (thread_.joinable()) {
        if (thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }
}

void WorkerThread::post(std::function<void()> work, std::function<void()> done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(Job{std::move(work), std::move(done)});
    }
    wakeUp_.notify_one();
}

void WorkerThread::run() {
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        if (pending_.empty()) {
            wakeUp_.wait(lock, [this] { return !pending_.empty() || !running_; });
            continue;
        }
        Job job = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        if (job.work) job.work();
        lock.lock();
        // The job goes back whole: what it holds is released on the service thread.
        finished_.push_back(std::move(job));
        boost::asio::post(*loop_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->deliver();
        });
    }
}

void WorkerThread::deliver() {
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (finished_.empty()) return;
            job = std::move(finished_.front());
            finished_.pop_front();
        }
        if (job.done) job.done();
    }
}

}  // namespace QNLib::HttpServer::Streamers
