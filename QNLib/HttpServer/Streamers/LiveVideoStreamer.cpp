#include "QNLib/HttpServer/Streamers/LiveVideoStreamer.h"

#include <algorithm>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::HttpServer::Streamers {
namespace {

uint64_t nowTicks() {
    return Util::Time::now().getTicks();
}

// Whether the sample has the stream's media type. A JPEG picture carries none of its own: its
// type is the size type forSample gives (kind raw), compared without making one per picture.
bool sameMediaType(const MediaTypePtr& streamType, const VideoSample& sample) {
    if (sample.getMediaType()) return MediaType::isEqual(streamType, sample.getMediaType());
    return sample.sampleType() == stJPEG && streamType->isRaw() &&
           streamType->getWidth() == sample.getWidth() && streamType->getHeight() == sample.getHeight();
}

}  // namespace

LiveVideoStreamer::LiveVideoStreamer(std::shared_ptr<Responder> responder, int cameraId, bool audio,
                                     LiveStreamSettings settings)
    : responder_(std::move(responder)),
      audio_(audio),
      cameraId_(cameraId),
      lastActivity_(nowTicks()),
      settings_(settings) {}

LiveVideoStreamer::~LiveVideoStreamer() {
    close();
}

void LiveVideoStreamer::checkIdle(int seconds) {
    if (!closed_ && nowTicks() - lastActivity_ > static_cast<uint64_t>(seconds) * 10'000'000u) close();
}

void LiveVideoStreamer::close() {
    closed_ = true;
    if (!responder_) return;
    const auto responder = std::move(responder_);
    responder->close();
}

void LiveVideoStreamer::startSkipping(const VideoSample& sample, size_t queued) {
    skipping_ = true;
    skipUntil_ = sample.getTime() + static_cast<double>(queued);
}

bool LiveVideoStreamer::passes(const VideoSample& sample, size_t queued, size_t queuedBytes) {
    const int kind = sample.sampleType();
    if (queuedBytes > settings_.maxQueueBytes) {
        if (kind == stH264 && !skipping_) startSkipping(sample, queued);
        return false;
    }
    switch (kind) {
        case stAudio:
            return queued <= (skipping_ ? kAudioMaxQueueSkipping : kAudioMaxQueue);
        case stJPEG:
            return queued <= kJpegMaxQueue;
        case stH264:
            break;
        default:
            return false;
    }
    const bool key = sample.isKeyFrame();
    if (!skipping_) {
        if (queued < kH264SkipQueue) return true;
        // A congested stream falls back to key frames; a non-key frame is the first one it drops.
        startSkipping(sample, queued);
        return key;
    }
    if (!key) return false;
    if (sample.getTime() > skipUntil_) {
        skipping_ = false;
        skipUntil_ = 0;
        return true;
    }
    return queued <= kH264EarlyKeyMaxQueue;
}

void LiveVideoStreamer::onLiveSample(VideoSample* sample) {
    if (closed_ || !sample) return;
    lastActivity_ = nowTicks();
    const IConnection& connection = *responder_->connection();
    // A connection closed under the stream (its reader gone or stalled) takes nothing more; the
    // next sweep unsubscribes the streamer.
    if (connection.isClosed()) {
        close();
        return;
    }
    if (!passes(*sample, connection.sendQueueSize(), connection.sendQueueBytes())) return;
    if (sample->sampleType() == stAudio) {
        if (audio_ && mediaType_) responder_->writeSample(sample);
    } else {
        writeVideo(*sample);
    }
    if (responder_) peakQueueBytes_ = std::max(peakQueueBytes_, responder_->connection()->sendQueueBytes());
}

void LiveVideoStreamer::writeVideo(VideoSample& sample) {
    if (!mediaType_) {
        mediaType_ = MediaType::forSample(&sample);
        if (!mediaType_) {
            logErrorCode(__FILE__, __LINE__, "live sample without a media type", sample.sampleType());
            close();
            return;
        }
        responder_->startMultipart();
        if (const H264MediaType* h264 = mediaType_->getH264()) responder_->writeH264StreamHeader(*h264);
    } else if (!sameMediaType(mediaType_, sample)) {
        logErrorCode(__FILE__, __LINE__, "live mediatype changed", cameraId_);
        close();
        return;
    }
    if (responder_->writeSample(&sample)) {
        close();
        return;
    }
    ++videoSamplesWritten_;
}

}  // namespace QNLib::HttpServer::Streamers
