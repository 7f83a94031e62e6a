// The picture workers' threads, their queues taken in turn, and the tool sets they lend.
#include "QNLib/Codecs/Video/PictureWorkers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <malloc.h>

#include <algorithm>
#include <exception>

#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

PictureWorkers::PictureWorkers(unsigned threads) {
    threads = std::max(threads, 1u);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

PictureWorkers::~PictureWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    // The jobs never run go with their queues; their captures are released here.
    std::deque<std::shared_ptr<Queue>> ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready.swap(ready_);
        for (const std::shared_ptr<Queue>& queue : ready) queue->jobs_.clear();
    }
}

unsigned PictureWorkers::defaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores > 2 ? cores - 2 : 1u, 1u, 2u);
}

const std::shared_ptr<PictureWorkers>& PictureWorkers::shared() {
    static const std::shared_ptr<PictureWorkers> workers = std::make_shared<PictureWorkers>();
    return workers;
}

std::shared_ptr<PictureWorkers::Queue> PictureWorkers::makeQueue(BoostIoServicePtr loop) {
    return std::make_shared<Queue>(std::move(loop));
}

bool PictureWorkers::post(const std::shared_ptr<Queue>& queue, Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !queue) return false;
        queue->jobs_.push_back(std::move(job));
        if (queue->scheduled_) return true;
        queue->scheduled_ = true;
        ready_.push_back(queue);
    }
    wake_.notify_one();
    return true;
}

size_t PictureWorkers::toolSets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return freeTools_.size() + lentTools_;
}

uint64_t PictureWorkers::jobsRun() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobsRun_;
}

std::unique_ptr<PictureTools> PictureWorkers::borrowTools() {
    ++lentTools_;
    if (freeTools_.empty()) return std::make_unique<PictureTools>();
    // The set used last: its buffers are the likeliest to be of the right size and still resident.
    std::unique_ptr<PictureTools> tools = std::move(freeTools_.back());
    freeTools_.pop_back();
    return tools;
}

void PictureWorkers::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (ready_.empty()) {
            wake_.wait_for(lock, kIdleTools);
            if (ready_.empty() && !stopping_ && !freeTools_.empty() &&
                std::chrono::steady_clock::now() - lastJobEnd_ >= kIdleTools) {
                // A while without work: the decoders' picture buffers go back.
                std::vector<std::unique_ptr<PictureTools>> idle;
                idle.swap(freeTools_);
                lock.unlock();
                idle.clear();
                // The allocator keeps what was freed for the next allocation unless told.
                malloc_trim(0);
                lock.lock();
            }
            continue;
        }
        std::shared_ptr<Queue> queue = std::move(ready_.front());
        ready_.pop_front();
        Job job = std::move(queue->jobs_.front());
        queue->jobs_.pop_front();
        std::unique_ptr<PictureTools> tools = borrowTools();
        lock.unlock();
        std::function<void()> done;
        try {
            done = job(*tools);
        } catch (const std::exception& e) {
            logException(__FILE__, __LINE__, e, "picture job");
        }
        job = nullptr;  // its captures go outside the lock
        // Posted before the queue's next job can start: the results keep the order of the jobs.
        if (done) boost::asio::post(*queue->loop_, std::move(done));
        lock.lock();
        --lentTools_;
        ++jobsRun_;
        freeTools_.push_back(std::move(tools));
        lastJobEnd_ = std::chrono::steady_clock::now();
        if (queue->jobs_.empty()) {
            queue->scheduled_ = false;
        } else {
            // Behind the other cameras' queues: every camera gets its turn.
            ready_.push_back(std::move(queue));
            wake_.notify_one();
        }
    }
}

}  // namespace QNLib::Codecs::Video
