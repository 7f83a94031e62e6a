// The picture workers: a few threads shared by every camera, which decode key frames and make
// pictures of them, so that none of that work runs on the service thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QNLib/Codecs/Video/PictureTools.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::Codecs::Video {

// Each camera queues its jobs on a queue of its own: the jobs of one queue run one at a time, in
// the order given, and the result handler of each is posted to the queue's loop before the next
// job of that queue starts, so the results come back in order. Jobs of different queues run side
// by side, taken in turn. A job borrows a set of tools (a decoder, scalers, an encoder) that
// belongs to the workers, not to a camera: a new set is made only when every set is in use, so
// there are as many as jobs ever ran at once, and the sets are freed after a while without work.
class PictureWorkers {
public:
    class Queue;
    // Runs on a worker with the tools it borrowed; what it returns (may be empty) is posted to the
    // queue's loop.
    using Job = std::function<std::function<void()>(PictureTools&)>;

    // Tool sets are freed after this long without any job, and their memory goes back to the
    // system: a decoder's buffers for a 1080p picture are some megabytes, which a recorder of one
    // or two cameras would otherwise hold for the few milliseconds a second it decodes. Making a
    // set again costs about 5 ms (its pages faulted in again), so this is at most a few times a
    // second; where the work never pauses that long (many cameras), the sets stay.
    static constexpr std::chrono::milliseconds kIdleTools{300};

    // threads: at least 1.
    explicit PictureWorkers(unsigned threads = defaultThreads());
    // Lets the jobs under way finish (their results are posted), drops the others, joins.
    ~PictureWorkers();
    PictureWorkers(const PictureWorkers&) = delete;
    PictureWorkers& operator=(const PictureWorkers&) = delete;

    // The cores less two, at least 1 and at most 2: a camera sends a key frame or two a second,
    // decoded in a few milliseconds, and each set of tools holds a decoder's picture buffers.
    static unsigned defaultThreads();
    // The workers of the process, made at the first call with the default threads, for owners
    // that are given none.
    static const std::shared_ptr<PictureWorkers>& shared();

    // A queue whose results are posted to loop.
    std::shared_ptr<Queue> makeQueue(BoostIoServicePtr loop);
    // Queues the job; any thread. False (the job dropped) once the workers stop.
    bool post(const std::shared_ptr<Queue>& queue, Job job);

    // The tool sets that exist now, lent or free, and the jobs run so far (for tests and
    // benchmarks).
    size_t toolSets() const;
    uint64_t jobsRun() const;

private:
    void run();
    std::unique_ptr<PictureTools> borrowTools();  // under mutex_

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Queue>> ready_;  // queues with jobs and none running
    std::vector<std::unique_ptr<PictureTools>> freeTools_;
    size_t lentTools_ = 0;
    uint64_t jobsRun_ = 0;
    std::chrono::steady_clock::time_point lastJobEnd_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class PictureWorkers::Queue {
public:
    explicit Queue(BoostIoServicePtr loop) : loop_(std::move(loop)) {}

private:
    friend class PictureWorkers;
    BoostIoServicePtr loop_;
    std::deque<Job> jobs_;    // guarded by the workers' mutex
    bool scheduled_ = false;  // in ready_ or running; guarded likewise
};

}  // namespace QNLib::Codecs::Video
