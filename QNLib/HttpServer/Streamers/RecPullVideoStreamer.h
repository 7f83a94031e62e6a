// One client's playback of recorded video: samples pulled one at a time from a pull reader of
// the camera's recordings and written as a multipart media stream through the request's
// responder. H.264 recordings go out as H.264 parts, or as JPEG pictures of their key frames made
// on a transcoder thread. The playback handler paces it; every call runs on the service thread
// and returns at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::Recorder::Storage {
class PullFileReader;
}
namespace QNLib::Codecs::Video {
class TranscoderThread;
}

namespace QNLib::HttpServer {
class Responder;
}

namespace QNLib::HttpServer::Streamers {

// Opens a reader of a camera's recordings at a time (ticks) in a direction: 0 or the failure.
using PullReaderOpener = std::function<int(int camera, uint64_t ticks, bool forward,
                                           std::shared_ptr<Recorder::Storage::PullFileReader>& reader)>;

struct PullStreamSettings {
    // While the connection holds more bytes than this, nothing is sent: a slow client slows its
    // playback instead of growing the queue.
    size_t maxQueueBytes = 4 * 1024 * 1024;
    // JPEG quality of the pictures made from key frames.
    double jpegQuality = 0.4;
    // The loop the transcoder posts its results to; none: H.264 without h264 parts cannot play.
    BoostIoServicePtr io;
    // The recordings' reader; createPullFileReader when empty.
    PullReaderOpener openReader;
};

class RecPullVideoStreamer {
public:
    // Results of sendNextSample besides the negative ends.
    static constexpr int kSent = 0;
    static constexpr int kNotNow = 1;
    // Ends: no sample or no reader, a write failed, no sample follows, the parameter sets
    // changed; transcoding: a write failed, the recordings ended, the playback's state was broken.
    static constexpr int kNoSample = -10;
    static constexpr int kWriteFailed = -20;
    static constexpr int kEnded = -30;
    static constexpr int kMediaTypeChanged = -40;
    static constexpr int kTranscodedWriteFailed = -100;
    static constexpr int kTranscodedEnded = -101;
    static constexpr int kBrokenState = -102;
    // start: a reader is there already; H.264 to be transcoded without a loop or a codec.
    static constexpr int kReaderExists = -1;
    static constexpr int kNoTranscoder = -2;

    RecPullVideoStreamer(std::shared_ptr<Responder> responder, int cameraId, bool h264,
                         PullStreamSettings settings = {});
    ~RecPullVideoStreamer();
    RecPullVideoStreamer(const RecPullVideoStreamer&) = delete;
    RecPullVideoStreamer& operator=(const RecPullVideoStreamer&) = delete;

    // Opens the reader at ticks, reads the first two samples and writes the stream head (for
    // H.264 parts also the H.264 head); H.264 without h264 parts starts the transcoder with them.
    // 0, or the failure (nothing written then).
    int start(uint64_t ticks, bool forward);
    // Sends the current sample (interval: the time to the next one, for the connection). kSent,
    // kNotNow when the connection cannot take it now, or an end (the playback is closed then).
    // The last sample of the recordings is not sent.
    int sendNextSample(double interval);
    // Time of the current sample (seconds since 2001), 0 without one.
    double getCurrentSampleTime() const;
    // Time of the next sample minus that of the current one, 0 without both.
    double getSampleInterval() const;
    // How long the current sample plays (recording time): the interval with every gap between
    // two recorded samples longer than kMaxGap played as kMaxGap. For samples next to each other
    // that is the interval at most kMaxGap; for two pictures made from key frames it is the time
    // of the samples read between them, each gap cut so, not the pictures' own spacing.
    double getPlayedInterval() const;
    static constexpr double kMaxGap = 0.5;
    // Ends the playback: the connection closes once its queue is written. Repeated calls only
    // repeat the releases.
    void close();

    bool isClosed() const { return closed_; }
    bool isTranscoding() const { return transcoder_ != nullptr; }
    int cameraId() const { return cameraId_; }
    // The most bytes the connection held right after one of this playback's writes.
    size_t peakQueueBytes() const { return peakQueueBytes_; }
    // Parts written, the stream heads not counted.
    size_t partsSent() const { return partsSent_; }

private:
    int sendNextTranscodedSample();
    // The connection cannot take more now: it says so, or it holds more than the bound.
    bool connectionFull() const;
    bool writePart(const VideoSample* sample);
    int startTranscoding();
    void noteQueue();
    // Transcoding: every sample read moves the played time on; a key frame handed to the
    // transcoder keeps the played time at it for its picture.
    void noteRead(const VideoSample& sample);
    void handToTranscoder(const AutoVideoSample& sample);
    double markOfPicture(double time);

    std::shared_ptr<Responder> responder_;
    int cameraId_;
    bool h264_;
    bool closed_ = false;
    PullStreamSettings settings_;
    std::shared_ptr<Recorder::Storage::PullFileReader> reader_;
    AutoVideoSample currSample_;
    AutoVideoSample nextSample_;
    MediaTypePtr mediaType_;
    std::shared_ptr<Codecs::Video::TranscoderThread> transcoder_;
    size_t peakQueueBytes_ = 0;
    size_t partsSent_ = 0;
    // Transcoding: the played time of the samples read so far (signed, in the reading
    // direction), the last one's time, the key frames waiting for their pictures with their
    // played times, and those of currSample_ and nextSample_ (NaN: not known).
    double played_ = 0;
    double lastRead_;
    std::deque<std::pair<double, double>> keyMarks_;
    double currMark_;
    double nextMark_;
};

}  // namespace QNLib::HttpServer::Streamers
