// The transcoder thread of a camera or a playback: decodes H.264 key frames to pictures and
// JPEG-encodes them on a worker thread of its own, away from the service thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "QNLib/Codecs/Video/IDecoder.h"
#include "QNLib/Codecs/Video/IEncoder.h"
#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Util/IoService.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace QNLib::Codecs::Video {

// One result: the decoded picture (RGB24) and its JPEG, both with the key frame's time.
struct SampleItem {
    AutoVideoSample picture;
    AutoVideoSample jpeg;
};

// addSample results.
constexpr int kTranscoderStopping = -10;
constexpr int kTranscoderNotRunning = -20;  // made without a decoder or an encoder: no worker
constexpr int kTranscoderBadSample = -30;   // no sample, or an H.264 unit that is not a key frame

// Threads: the owner (the camera graph, a playback) calls every public member on the service
// thread; the worker decodes and encodes. The worker holds no owning reference to this object,
// so the last reference is always dropped by the owner, whose thread then joins the worker.
//
// A key frame coded in several slices arrives as several key-frame samples a few milliseconds
// apart. A key-frame sample that continues a picture (first_mb_in_slice not 0) joins the picture
// waiting in the queue; a picture is decoded once a sample of another picture is queued behind
// it, or kSliceWait after its last slice arrived.
class TranscoderThread {
public:
    // At most this many pictures wait; when full the oldest is dropped (a slow decoder must not
    // grow memory). Finished items are bounded the same way.
    static constexpr size_t kMaxQueuedPictures = 8;
    static constexpr std::chrono::milliseconds kSliceWait{20};

    // Starts the worker when both decoder and encoder are given. onResult is posted to io after
    // each finished item (a copy of it for each post, so a post that runs after this object is
    // gone is harmless); it is kept in this object and destroyed with it. JPEG quality 0.7.
    TranscoderThread(BoostIoServicePtr io, std::unique_ptr<IDecoder> decoder,
                     std::unique_ptr<IEncoder> encoder, std::function<void()> onResult);
    // Stops and joins the worker; queued samples are dropped undecoded.
    ~TranscoderThread();
    TranscoderThread(const TranscoderThread&) = delete;
    TranscoderThread& operator=(const TranscoderThread&) = delete;

    // Queues a key-frame sample (or a JPEG picture for a JPEG decoder): 0, or a code above.
    int addSample(const AutoVideoSample& sample);
    // The oldest finished item, or none.
    std::optional<SampleItem> popSampleItem();
    // JPEG quality 0..1 of the pictures encoded from now on.
    void setQuality(double quality);
    // How long the last picture waits for more slices (kSliceWait unless set); for tests on busy
    // machines, where a pause between two slices could outlast 20 ms.
    void setSliceWait(std::chrono::milliseconds wait);
    // Stops the worker after the picture in hand and joins it; addSample then gives -10.
    void stop();

    // Whether a worker was started (an I/O loop, a decoder and an encoder were given).
    bool isRunning() const { return hasWorker_; }

private:
    // One picture waiting: one sample, or the slices of one H.264 key frame in arrival order.
    struct Pending {
        std::vector<AutoVideoSample> units;
        std::chrono::steady_clock::time_point lastArrival;
        bool joinable = false;  // an H.264 key frame: later slices may join it
    };

    void run();
    void transcode(const std::vector<AutoVideoSample>& units);

    BoostIoServicePtr io_;
    std::unique_ptr<IDecoder> decoder_;
    std::unique_ptr<IEncoder> encoder_;
    const std::function<void()> onResult_;
    const bool hasWorker_;  // an I/O loop, a decoder and an encoder were given
    std::atomic<double> quality_{0.7};
    std::atomic<std::chrono::milliseconds::rep> sliceWaitMs_{kSliceWait.count()};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> pending_;     // guarded by mutex_
    std::deque<SampleItem> results_;  // guarded by mutex_
    bool stopping_ = false;           // guarded by mutex_
    std::thread worker_;
};

}  // namespace QNLib::Codecs::Video
