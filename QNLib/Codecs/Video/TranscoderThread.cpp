// The transcoder's queue, the joining of a key frame's slices and its worker loop.
#include "QNLib/Codecs/Video/TranscoderThread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cassert>
#include <exception>

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

namespace {

// A key-frame slice whose first_mb_in_slice is not 0: the rest of a picture already begun.
bool continuesPicture(const VideoSample& sample) {
    // The type is tested first, so a JPEG sample is never parsed as H.264 and always begins a
    // picture of its own.
    return sample.sampleType() == stH264 &&
           !H264::startsAccessUnit(sample.getData(), static_cast<size_t>(sample.getSize()), true);
}

}  // namespace

// hasWorker_ is worked out from the members, since the parameters have been moved from by then; it
// must therefore stay declared after io_, decoder_ and encoder_.
TranscoderThread::TranscoderThread(BoostIoServicePtr io, std::unique_ptr<IDecoder> decoder,
                                   std::unique_ptr<IEncoder> encoder, std::function<void()> onResult)
    : io_(std::move(io)),
      decoder_(std::move(decoder)),
      encoder_(std::move(encoder)),
      onResult_(std::move(onResult)),
      hasWorker_(io_ && decoder_ && encoder_) {
    if (!hasWorker_) {
        logError(__FILE__, __LINE__, "transcoder without an I/O loop, a decoder or an encoder: not started",
                 "");
        return;
    }
    // Started last, once every member that run() reads is initialised.
    worker_ = std::thread([this] { run(); });
}

// The worker uses this object's members, so it must be joined before they are destroyed.
TranscoderThread::~TranscoderThread() {
    stop();
}

void TranscoderThread::stop() {
    {
        // Set under the mutex, so the worker cannot check the flag, miss the notification and then
        // sleep on. A second call finds nothing to join.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        assert(worker_.get_id() != std::this_thread::get_id() && "the transcoder stopped on its own worker");
        worker_.join();
    }
}

// The lock is dropped while the sample is checked and parsed, then taken again. The worker may
// take a picture in between, so pending_ is looked at only after the second lock.
int TranscoderThread::addSample(const AutoVideoSample& sample) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return kTranscoderStopping;
    if (!hasWorker_) return kTranscoderNotRunning;
    lock.unlock();
    if (!sample || sample->getSize() == 0 || (sample->sampleType() == stH264 && !sample->isKeyFrame())) {
        logErrorCode(__FILE__, __LINE__, "the transcoder takes key frames only, sample type",
                     sample ? sample->sampleType() : -1);
        return kTranscoderBadSample;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool continues = continuesPicture(*sample);
    lock.lock();
    if (continues) {
        if (pending_.empty() || !pending_.back().joinable) {
            lock.unlock();
            // Its picture was decoded already (its slices came too far apart) or dropped.
            logErrorCode(__FILE__, __LINE__, "key-frame slice without its picture dropped, bytes",
                         sample->getSize());
            return kTranscoderBadSample;
        }
        // A joined slice restarts the wait and does not count towards the queue limit. With the 20
        // ms wait, slices arriving at 0, 15 and 30 ms move the due time from 20 to 35 to 50 ms.
        pending_.back().units.push_back(sample);
        pending_.back().lastArrival = now;
    } else {
        // With 8 pictures waiting, a ninth pushes out the first with all its slices; the one being
        // transcoded has left the queue and is not counted.
        if (pending_.size() >= kMaxQueuedPictures) {
            pending_.pop_front();
            logErrorCode(__FILE__, __LINE__, "transcoder queue full, oldest picture dropped",
                         static_cast<int>(kMaxQueuedPictures));
        }
        pending_.push_back(Pending{{sample}, now, sample->sampleType() == stH264});
    }
    lock.unlock();
    // A second picture also ends the slice wait of the one before it.
    wake_.notify_all();
    return 0;
}

// Never blocks. Expect none even after a callback: nine untaken results post nine callbacks but
// leave eight items.
std::optional<SampleItem> TranscoderThread::popSampleItem() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (results_.empty()) return std::nullopt;
    SampleItem item = std::move(results_.front());
    results_.pop_front();
    return item;
}

// Read just before encoding, so it also applies to a picture still being decoded.
void TranscoderThread::setQuality(double quality) {
    quality_ = quality;
}

void TranscoderThread::setSliceWait(std::chrono::milliseconds wait) {
    sliceWaitMs_ = wait.count();
    // A worker sleeping towards the old due time wakes and works it out again.
    wake_.notify_all();
}

// Each wait is followed by a fresh look at the whole state, because a wake-up may be spurious or
// the queue changed meanwhile.
void TranscoderThread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            wake_.wait(lock);
            continue;
        }
        Pending& front = pending_.front();
        // The last picture in the queue may still get slices, until kSliceWait after its last.
        if (front.joinable && pending_.size() == 1) {
            const auto due = front.lastArrival + std::chrono::milliseconds(sliceWaitMs_.load());
            if (std::chrono::steady_clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
        }
        std::vector<AutoVideoSample> units = std::move(front.units);
        pending_.pop_front();
        // transcode() locks mutex_ itself, and addSample() must not wait for a decode.
        lock.unlock();
        transcode(units);
        units.clear();  // the samples are released outside the lock
        lock.lock();
    }
}

// A failure leaves no result and posts no callback. Exceptions are caught here because one leaving
// the thread would end the process.
void TranscoderThread::transcode(const std::vector<AutoVideoSample>& units) {
    try {
        AutoVideoSample picture;
        if (decoder_->decodePicture(units, picture) != 0 || !picture) return;  // logged by the decoder
        AutoVideoSample jpeg;
        if (encoder_->encode(picture, jpeg, quality_.load()) != 0) return;  // logged by the encoder
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (results_.size() >= kMaxQueuedPictures) results_.pop_front();  // nobody takes them
            // Stored before the callback is posted, so the handler can find it.
            results_.push_back(SampleItem{std::move(picture), std::move(jpeg)});
        }
        // A copy of the callback, never this object: the post may run after this object is gone.
        if (onResult_) boost::asio::post(*io_, [callback = onResult_] { callback(); });
    } catch (const std::exception& ex) {
        logException(__FILE__, __LINE__, ex, "transcoding a key frame");
    }
}

}  // namespace QNLib::Codecs::Video
