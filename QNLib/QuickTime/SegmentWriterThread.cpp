// The writer thread of a storage location: a queue of jobs (open, sample, close, rename, abandon)
// guarded by one mutex, and one SegmentFileWriter per open segment, used on the thread alone.
#include "QNLib/QuickTime/SegmentWriterThread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Util/Log.h"

namespace QNLib::QuickTime {

namespace {

// Jobs run strictly in queue order on the writer thread, so a segment's samples reach its writer
// after its Open and before its Close. Flush touches no segment; it only marks a point in the
// queue.
enum class JobKind { Open, Sample, Close, Rename, Abandon, Flush };

// One queue entry; each kind fills only the fields it needs. Segment ids start at 1, so the
// default id 0 matches no segment.
struct Job {
    JobKind kind = JobKind::Flush;
    SegmentWriterThread::SegmentId id = 0;
    std::string path;
    uint64_t startTicks = 0;
    std::shared_ptr<ISubtitleWriter> subtitles;
    AutoVideoSample sample;
    SegmentWriterThread::CloseCallback done;
    bool dropPicture = false;
    // Points at a promise on the stack of flush(), which stays there until the job has run.
    std::promise<void>* flushed = nullptr;
};

// What the owner's side knows of a segment (guarded by the mutex).
struct FrontState {
    std::string path;
    // Set from the writer thread through markFailed, so the owner learns of a disk error at its
    // next addSample.
    bool failed = false;   // the writer could not open or write it
    bool refused = false;  // a sample was refused: the segment is cut there
    bool closing = false;
    bool dropPicture = false;  // the picture being collected when the sample was refused is incomplete
    bool anyUnit = false;
    // Describes the last accepted H.264 unit; startsAccessUnit needs it to tell whether the next
    // unit opens a new picture.
    bool lastWasVcl = false;
};

// The writer's side of a segment (writer thread only).
struct BackState {
    std::unique_ptr<SegmentFileWriter> writer;
    // The first error of open or addSample; once it is nonzero, samples still in the queue are
    // skipped.
    int failure = 0;
};

}  // namespace

struct SegmentWriterThread::Impl {
    Impl(std::string n, const SegmentThreadSettings& s) : name(std::move(n)), settings(s) {}

    // The mutex is held only to take a job or adjust the counts, never during file work, so a slow
    // disk does not block the owner's calls.
    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                // An empty queue here means that stopping is set. Jobs queued before shut-down are
                // therefore still run, their close callbacks included.
                if (queue.empty()) break;
                job = std::move(queue.front());
                queue.pop_front();
            }
            // Must equal the size that addSample added for this sample, or queuedBytes drifts.
            const size_t bytes = job.sample ? static_cast<size_t>(job.sample->getSize()) : 0;
            runJob(job);
            if (job.kind == JobKind::Sample) {
                // The job's reference is dropped before the counts go down, and the counts go down
                // for skipped samples too. A sample being written still counts towards the limits.
                job.sample.reset();
                std::lock_guard<std::mutex> lock(mutex);
                queuedBytes -= bytes;
                --queuedSamples;
            }
        }
        // Shutting down: finish what is still open, without callbacks (their owners are gone).
        for (auto& [id, back] : backs) {
            if (!back.writer || !back.writer->isOpen()) continue;
            SegmentSummary summary;
            const int rc = back.writer->close(summary);
            if (rc != 0) logErrorStringCode(__FILE__, __LINE__, "segment left at shut-down, " + name, rc);
        }
        backs.clear();
    }

    void markFailed(SegmentId id) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = fronts.find(id);
        if (it != fronts.end()) it->second.failed = true;
    }

    void forget(SegmentId id) {
        // Erased outside the lock, because destroying a writer can close files. The map belongs to
        // this thread and needs no mutex.
        backs.erase(id);
        std::lock_guard<std::mutex> lock(mutex);
        fronts.erase(id);
    }

    // Runs on the writer thread with the mutex free, so a callback may queue further jobs, such as
    // a rename. An exception leaving the thread function would end the process, hence the
    // catch-all.
    void callBack(const CloseCallback& done, int rc, const SegmentSummary& summary) {
        if (!done) return;
        try {
            done(rc, summary);
        } catch (const std::exception& ex) {
            logException(__FILE__, __LINE__, ex, "segment close callback");
        } catch (...) {
            logError(__FILE__, __LINE__, "segment close callback threw", name.c_str());
        }
    }

    void runJob(Job& job) {
        switch (job.kind) {
            case JobKind::Open: {
                BackState& back = backs[job.id];
                back.writer = std::make_unique<SegmentFileWriter>(settings.writer);
                back.failure = back.writer->open(job.path, job.startTicks, std::move(job.subtitles));
                if (back.failure != 0) markFailed(job.id);
                break;
            }
            case JobKind::Sample: {
                auto it = backs.find(job.id);
                if (it == backs.end() || it->second.failure != 0) break;
                if (const int rc = it->second.writer->addSample(job.sample); rc != 0) {
                    it->second.failure = rc;
                    markFailed(job.id);
                }
                break;
            }
            case JobKind::Close:
            case JobKind::Rename: {
                SegmentSummary summary;
                auto it = backs.find(job.id);
                int rc = kSegmentNotOpen;
                if (it != backs.end() && it->second.writer->isOpen()) {
                    // Must come before close, which would otherwise write the pending access unit
                    // as if it were complete.
                    if (job.dropPicture) it->second.writer->dropPendingAccessUnit();
                    rc = job.kind == JobKind::Close ? it->second.writer->close(summary)
                                                    : it->second.writer->renameTo(job.path, summary);
                } else if (it != backs.end() && it->second.failure != 0) {
                    rc = it->second.failure;  // the open failed: its files are already gone
                }
                // A taken name keeps both states, so that a Rename job can find the writer again.
                // Any other result ends the segment, and its id is forgotten before the callback
                // runs.
                if (rc != kSegmentNameTaken) forget(job.id);
                callBack(job.done, rc, summary);
                break;
            }
            case JobKind::Abandon: {
                auto it = backs.find(job.id);
                if (it != backs.end()) it->second.writer->abandon();
                forget(job.id);
                break;
            }
            case JobKind::Flush:
                job.flushed->set_value();
                break;
        }
    }

    void push(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(job));
        }
        wake.notify_one();
    }

    const std::string name;
    const SegmentThreadSettings settings;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;                             // guarded by mutex
    std::unordered_map<SegmentId, FrontState> fronts;  // guarded by mutex
    // Both counts cover Sample jobs only.
    size_t queuedBytes = 0;                            // guarded by mutex
    size_t queuedSamples = 0;                          // guarded by mutex
    bool stopping = false;                             // guarded by mutex
    SegmentId nextId = 1;                              // the owner's thread
    std::unordered_map<SegmentId, BackState> backs;    // the writer thread
    std::thread thread;
};

SegmentWriterThread::SegmentWriterThread(std::string name, const SegmentThreadSettings& settings)
    : impl_(std::make_unique<Impl>(std::move(name), settings)) {
    // Started in the body, once every field of Impl exists. The thread holds a plain pointer to
    // Impl, so the destructor must join before impl_ goes.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    // The "qt " prefix leaves 12 bytes for the name; with a longer string pthread_setname_np would
    // fail and set nothing.
    const std::string shortName = ("qt " + impl_->name).substr(0, 15);  // the kernel keeps 15 bytes
    pthread_setname_np(impl_->thread.native_handle(), shortName.c_str());
}

SegmentWriterThread::~SegmentWriterThread() {
    {
        // Set under the mutex, so the change cannot fall between the writer's check of the
        // condition and its sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_one();
    impl_->thread.join();
}

// Returns before any file exists. A failed open shows up later, as kSegmentNotOpen from addSample
// and as the error code in the close callback.
SegmentWriterThread::SegmentId SegmentWriterThread::openSegment(const std::string& finalPath,
                                                                uint64_t startTicks,
                                                                std::shared_ptr<ISubtitleWriter> subtitles) {
    const SegmentId id = impl_->nextId++;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The front state must exist before the job is queued, or markFailed could find nothing to
        // mark.
        impl_->fronts[id].path = finalPath;
    }
    Job job;
    job.kind = JobKind::Open;
    job.id = id;
    job.path = finalPath;
    job.startTicks = startTicks;
    job.subtitles = std::move(subtitles);
    impl_->push(std::move(job));
    return id;
}

int SegmentWriterThread::addSample(SegmentId id, const AutoVideoSample& sample) {
    if (!sample) return 0;
    Impl& m = *impl_;
    const size_t size = static_cast<size_t>(sample->getSize());
    const bool isH264 = sample->sampleType() == stH264;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        auto it = m.fronts.find(id);
        if (it == m.fronts.end() || it->second.failed || it->second.closing) return kSegmentNotOpen;
        FrontState& f = it->second;
        if (f.refused) return kSegmentQueueFull;
        // Tests the totals with this sample included: with a limit of 100 samples, the 100th is
        // accepted and the 101st refused. The limits are shared by all segments of this thread.
        if (m.queuedBytes + size > m.settings.maxQueuedBytes ||
            m.queuedSamples + 1 > m.settings.maxQueuedSamples) {
            f.refused = true;
            // The picture in hand is known complete only when a unit that opens the next one comes.
            const bool opensNext = isH264 && (!f.anyUnit || Codecs::Video::H264::startsAccessUnit(
                                                                sample->getData(), size, f.lastWasVcl));
            // If the refused unit opens picture B, picture A before it is complete and kept. If it
            // is another slice of A, or sound, which tells nothing about A, then A is dropped at
            // close.
            f.dropPicture = !opensNext;
            logErrorStringCode(__FILE__, __LINE__,
                               "segment queue full, closing " + f.path + " at its last sample",
                               static_cast<int>(m.queuedSamples));
            return kSegmentQueueFull;
        }
        // Reached only by accepted samples, so the flags match what is really in the queue.
        if (isH264) {
            f.anyUnit = true;
            f.lastWasVcl = Codecs::Video::H264::isVclUnit(sample->getData(), size);
        }
        m.queuedBytes += size;
        ++m.queuedSamples;
        Job job;
        job.kind = JobKind::Sample;
        job.id = id;
        job.sample = sample;
        // Queued here rather than through push(), which would lock the mutex already held; counts
        // and queue change together.
        m.queue.push_back(std::move(job));
    }
    m.wake.notify_one();
    return 0;
}

void SegmentWriterThread::closeSegment(SegmentId id, CloseCallback done, bool dropPicture) {
    Job job;
    job.kind = JobKind::Close;
    job.id = id;
    job.done = std::move(done);
    job.dropPicture = dropPicture;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto it = impl_->fronts.find(id);
        if (it != impl_->fronts.end()) {
            // Samples offered from now on get kSegmentNotOpen, while those already queued are
            // written before the close. An unknown id still queues the job, so its callback
            // reports kSegmentNotOpen.
            it->second.closing = true;
            job.dropPicture = job.dropPicture || (it->second.refused && it->second.dropPicture);
        }
    }
    impl_->push(std::move(job));
}

// Has an effect only after a close or rename that ended in kSegmentNameTaken; for a forgotten id
// the callback gets kSegmentNotOpen.
void SegmentWriterThread::renameSegment(SegmentId id, const std::string& finalPath, CloseCallback done) {
    Job job;
    job.kind = JobKind::Rename;
    job.id = id;
    job.path = finalPath;
    job.done = std::move(done);
    impl_->push(std::move(job));
}

void SegmentWriterThread::abandonSegment(SegmentId id) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto it = impl_->fronts.find(id);
        // Stops new samples at once; those already queued are still written before the files are
        // removed.
        if (it != impl_->fronts.end()) it->second.closing = true;
    }
    Job job;
    job.kind = JobKind::Abandon;
    job.id = id;
    impl_->push(std::move(job));
}

// Returns once every job queued before it has run. It must not be called from a close callback:
// the writer thread would wait for itself.
void SegmentWriterThread::flush() {
    std::promise<void> flushed;
    std::future<void> done = flushed.get_future();
    Job job;
    job.kind = JobKind::Flush;
    job.flushed = &flushed;
    impl_->push(std::move(job));
    done.wait();
}

}  // namespace QNLib::QuickTime
