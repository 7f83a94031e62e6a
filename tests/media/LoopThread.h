// An I/O loop run by a thread of its own, for tests of what posts its results to a loop, and a
// condition the test waits on with a deadline.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace QNTest {

class LoopThread {
public:
    static constexpr std::chrono::seconds kDeadline{30};

    LoopThread() : io_(std::make_shared<boost::asio::io_context>()), work_(io_->get_executor()) {
        thread_ = std::thread([this] { io_->run(); });
    }
    ~LoopThread() {
        work_.reset();
        io_->stop();
        thread_.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    const std::shared_ptr<boost::asio::io_context>& io() const { return io_; }
    std::thread::id id() const { return thread_.get_id(); }

    // Runs f under the lock and wakes the waiter.
    template <typename F>
    void update(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f();
        changed_.notify_all();
    }
    // Whether the condition, checked under the lock, held within kDeadline.
    template <typename P>
    bool waitUntil(P condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, condition);
    }

private:
    std::shared_ptr<boost::asio::io_context> io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace QNTest
