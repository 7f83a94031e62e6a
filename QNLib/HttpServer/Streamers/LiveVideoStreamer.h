// One client's live video: the camera's graph hands it every live sample on the service thread,
// and it writes them as a multipart media stream through the request's responder, dropping what
// the connection cannot take so that a slow reader costs neither unbounded memory nor the graph's
// time. It never waits: every call decides, writes or drops, and returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "QNLib/Container/QNMediaType.h"
#include "QNLib/Recorder/Playback/ILiveVideoDelegate.h"

namespace QNLib::HttpServer {
class Responder;
}

namespace QNLib::HttpServer::Streamers {

struct LiveStreamSettings {
    // While the connection holds more bytes than this, every sample is dropped: a stalled reader
    // holds at most this much plus one sample until its connection's no-progress rule closes it.
    size_t maxQueueBytes = 8 * 1024 * 1024;
};

class LiveVideoStreamer : public Recorder::ILiveVideoDelegate {
public:
    // Counts of queued pieces at which pictures and sound are dropped or H.264 falls back to key frames.
    static constexpr size_t kJpegMaxQueue = 10;
    static constexpr size_t kAudioMaxQueue = 40;
    static constexpr size_t kAudioMaxQueueSkipping = 20;
    static constexpr size_t kH264SkipQueue = 101;
    static constexpr size_t kH264EarlyKeyMaxQueue = 10;

    LiveVideoStreamer(std::shared_ptr<Responder> responder, int cameraId, bool audio,
                      LiveStreamSettings settings = {});
    ~LiveVideoStreamer() override;
    LiveVideoStreamer(const LiveVideoStreamer&) = delete;
    LiveVideoStreamer& operator=(const LiveVideoStreamer&) = delete;

    int getWantedSampleTypes() override { return 7; }
    void onLiveSample(VideoSample* sample) override;
    void onEOS() override { close(); }

    int cameraId() const { return cameraId_; }
    bool isClosed() const { return closed_; }
    // Closes when no sample arrived for more than seconds.
    void checkIdle(int seconds);
    // Closes the connection once what is queued is written; nothing is written afterwards.
    void close();
    // The most bytes the connection held right after one of this stream's writes.
    size_t peakQueueBytes() const { return peakQueueBytes_; }
    // The video samples (JPEG pictures, H.264 units) written so far.
    uint64_t videoSamplesWritten() const { return videoSamplesWritten_; }

private:
    // The drop rules: whether the sample goes out at this queue length and byte count; they also
    // start and end the key-frames-only mode of an H.264 stream.
    bool passes(const VideoSample& sample, size_t queued, size_t queuedBytes);
    void startSkipping(const VideoSample& sample, size_t queued);
    void writeVideo(VideoSample& sample);

    std::shared_ptr<Responder> responder_;
    bool audio_;
    int cameraId_;
    bool closed_ = false;
    // While skipping_, H.264 goes out as key frames only, until one later than skipUntil_.
    bool skipping_ = false;
    double skipUntil_ = 0;
    MediaTypePtr mediaType_;
    uint64_t lastActivity_;
    LiveStreamSettings settings_;
    size_t peakQueueBytes_ = 0;
    uint64_t videoSamplesWritten_ = 0;
};

}  // namespace QNLib::HttpServer::Streamers
