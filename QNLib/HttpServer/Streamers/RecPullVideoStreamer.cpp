#include "QNLib/HttpServer/Streamers/RecPullVideoStreamer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "QNLib/Codecs/Video/CodecFactory.h"
#include "QNLib/Codecs/Video/TranscoderThread.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/Playback/RecordingReaders.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::HttpServer::Streamers {

namespace {

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

double capped(double interval, double limit) {
    return std::abs(interval) > limit ? std::copysign(limit, interval) : interval;
}

}  // namespace

RecPullVideoStreamer::RecPullVideoStreamer(std::shared_ptr<Responder> responder, int cameraId, bool h264,
                                           PullStreamSettings settings)
    : responder_(std::move(responder)),
      cameraId_(cameraId),
      h264_(h264),
      settings_(std::move(settings)),
      lastRead_(kUnknown),
      currMark_(kUnknown),
      nextMark_(kUnknown) {
    if (!settings_.openReader) settings_.openReader = Recorder::Storage::createPullFileReader;
}

RecPullVideoStreamer::~RecPullVideoStreamer() {
    close();
}

int RecPullVideoStreamer::start(uint64_t ticks, bool forward) {
    if (reader_) {
        logErrorCode(__FILE__, __LINE__, "reader exists, camera", cameraId_);
        return kReaderExists;
    }
    const std::string at = Util::ticksTo3339Z(ticks);
    int rc = settings_.openReader(cameraId_, ticks, forward, reader_);
    if (rc == 0 && !reader_) rc = kNoSample;
    if (rc == 0) {
        rc = reader_->readNextSample(currSample_);
        if (rc == 0 && !currSample_) rc = kNoSample;
        if (rc != 0)
            logErrorStringCode(__FILE__, __LINE__, "no sample to play at " + at + ", camera", cameraId_);
    } else {
        logErrorStringCode(__FILE__, __LINE__, "no recording to play at " + at + ", camera", cameraId_);
    }
    if (rc == 0) {
        rc = reader_->readNextSample(nextSample_);
        if (rc == 0 && !nextSample_) rc = kNoSample;
    }
    if (rc == 0) {
        mediaType_ = reader_->getMediaType();
        if (mediaType_ && mediaType_->getIsH264() && !h264_) rc = startTranscoding();
    }
    if (rc != 0) {
        // Nothing was written: the handler answers with an error.
        reader_.reset();
        currSample_.reset();
        nextSample_.reset();
        mediaType_ = MediaTypePtr();
        return rc;
    }
    responder_->startMultipart();
    if (mediaType_ && mediaType_->getIsH264()) {
        if (h264_) {
            responder_->writeH264StreamHeader(*mediaType_->getH264());
        } else {
            // Only key frames make pictures; the transcoder refuses the other units.
            for (AutoVideoSample* sample : {&currSample_, &nextSample_}) {
                noteRead(**sample);
                if ((*sample)->isKeyFrame()) handToTranscoder(*sample);
            }
            currSample_.reset();
            nextSample_.reset();
        }
    }
    noteQueue();
    return 0;
}

int RecPullVideoStreamer::startTranscoding() {
    if (!settings_.io) {
        logErrorCode(__FILE__, __LINE__, "H.264 playback as pictures without a loop, camera", cameraId_);
        return kNoTranscoder;
    }
    transcoder_ = std::make_shared<Codecs::Video::TranscoderThread>(
        settings_.io, Codecs::Video::createVideoDecoder(mediaType_),
        Codecs::Video::createVideoEncoder(Codecs::Video::kEncoderJpeg), [] {});
    if (!transcoder_->isRunning()) {
        logErrorCode(__FILE__, __LINE__, "no H.264 decoder or JPEG encoder for the playback, camera",
                     cameraId_);
        transcoder_.reset();
        return kNoTranscoder;
    }
    transcoder_->setQuality(settings_.jpegQuality);
    return 0;
}

bool RecPullVideoStreamer::connectionFull() const {
    if (!responder_) return true;
    IConnection& connection = *responder_->connection();
    return !connection.canSend() || connection.sendQueueBytes() > settings_.maxQueueBytes;
}

void RecPullVideoStreamer::noteQueue() {
    if (responder_) peakQueueBytes_ = std::max(peakQueueBytes_, responder_->connection()->sendQueueBytes());
}

bool RecPullVideoStreamer::writePart(const VideoSample* sample) {
    const Responder::error_code error = responder_->writeSample(sample);
    noteQueue();
    if (error) {
        logErrorStringCode(__FILE__, __LINE__, "rec_sam: " + error.message() + ", camera", cameraId_);
        return false;
    }
    ++partsSent_;
    return true;
}

int RecPullVideoStreamer::sendNextSample(double interval) {
    // The connections take no interval: they decide by their own state.
    (void)interval;
    if (transcoder_) return sendNextTranscodedSample();
    if (!currSample_ || !reader_) return kNoSample;
    if (connectionFull()) return kNotNow;
    const AutoVideoSample sample = std::move(currSample_);
    currSample_ = std::move(nextSample_);
    nextSample_.reset();
    reader_->readNextSample(nextSample_);  // empty at the end of the recordings
    if (!writePart(sample.get())) {
        close();
        return kWriteFailed;
    }
    if (!currSample_ || !nextSample_) {
        close();
        return kEnded;
    }
    if (nextSample_->sampleType() == stH264 && !MediaType::isEqual(nextSample_->getMediaType(), mediaType_)) {
        logErrorCode(__FILE__, __LINE__, "parameter sets changed, playback ends, camera", cameraId_);
        close();
        return kMediaTypeChanged;
    }
    return kSent;
}

int RecPullVideoStreamer::sendNextTranscodedSample() {
    if (connectionFull()) return kNotNow;
    bool sent = false;
    if (currSample_ && nextSample_) {
        if (currSample_->sampleType() != stJPEG) {
            logErrorCode(__FILE__, __LINE__, "playback holds a picture that is no JPEG, sample type",
                         currSample_->sampleType());
            close();
            return kBrokenState;
        }
        if (!writePart(currSample_.get())) {
            close();
            return kTranscodedWriteFailed;
        }
        currSample_ = std::move(nextSample_);
        nextSample_.reset();
        currMark_ = nextMark_;
        nextMark_ = kUnknown;
        sent = true;
    }
    // One finished picture; an item without a JPEG (its encoding failed) is passed over.
    AutoVideoSample picture;
    while (!picture) {
        std::optional<Codecs::Video::SampleItem> item = transcoder_->popSampleItem();
        if (!item) break;
        picture = std::move(item->jpeg);
    }
    if (picture) {
        const double mark = markOfPicture(picture->getTime());
        if (currSample_) {
            nextSample_ = std::move(picture);
            nextMark_ = mark;
        } else if (nextSample_) {
            logErrorCode(__FILE__, __LINE__, "playback holds a next picture without a current one, camera",
                         cameraId_);
            close();
            return kBrokenState;
        } else {
            currSample_ = std::move(picture);
            currMark_ = mark;
        }
    }
    AutoVideoSample sample;
    if (reader_->readNextSample(sample) != 0 || !sample) {
        close();
        return kTranscodedEnded;
    }
    noteRead(*sample);
    if (sample->isKeyFrame()) handToTranscoder(sample);
    return sent ? kSent : kNotNow;
}

void RecPullVideoStreamer::noteRead(const VideoSample& sample) {
    if (std::isfinite(lastRead_)) played_ += capped(sample.getTime() - lastRead_, kMaxGap);
    lastRead_ = sample.getTime();
}

void RecPullVideoStreamer::handToTranscoder(const AutoVideoSample& sample) {
    if (transcoder_->addSample(sample) != 0) return;
    // The slices of one key frame share its time and its mark.
    if (keyMarks_.empty() || keyMarks_.back().first != sample->getTime())
        keyMarks_.emplace_back(sample->getTime(), played_);
    // Pictures the transcoder dropped leave their marks behind; they are passed over by time.
    while (keyMarks_.size() > 4 * Codecs::Video::TranscoderThread::kMaxQueuedPictures) keyMarks_.pop_front();
}

double RecPullVideoStreamer::markOfPicture(double time) {
    while (!keyMarks_.empty() && keyMarks_.front().first != time) keyMarks_.pop_front();
    if (keyMarks_.empty()) return kUnknown;
    const double mark = keyMarks_.front().second;
    keyMarks_.pop_front();
    return mark;
}

double RecPullVideoStreamer::getCurrentSampleTime() const {
    return currSample_ ? currSample_->getTime() : 0;
}

double RecPullVideoStreamer::getSampleInterval() const {
    return currSample_ && nextSample_ ? nextSample_->getTime() - currSample_->getTime() : 0;
}

double RecPullVideoStreamer::getPlayedInterval() const {
    const double interval = getSampleInterval();
    if (transcoder_ && std::isfinite(currMark_) && std::isfinite(nextMark_)) return nextMark_ - currMark_;
    return capped(interval, kMaxGap);
}

void RecPullVideoStreamer::close() {
    closed_ = true;
    if (responder_) {
        // Dropped first: the close may reach back into this playback.
        const std::shared_ptr<Responder> responder = std::move(responder_);
        responder->close();
    }
    if (reader_) reader_->close();
    reader_.reset();
    currSample_.reset();
    nextSample_.reset();
    transcoder_.reset();
}

}  // namespace QNLib::HttpServer::Streamers
