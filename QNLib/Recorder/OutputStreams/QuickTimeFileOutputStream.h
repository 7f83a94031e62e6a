// A camera's recording output: its samples streamed into segment files on the storage
// locations' writer threads, each segment entered in FILES by the marked commit and, once final,
// handed to the FTP and cloud uploads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/QuickTime/SegmentWriterThread.h"
#include "QNLib/Recorder/OutputStreams/IOutputStream.h"
#include "QNLib/Recorder/OutputStreams/IRecordingLocations.h"
#include "QNLib/Recorder/OutputStreams/RecordingHandOff.h"

namespace QNLib::Codecs::Audio {
class IAudioDecoder;
}

namespace QNLib::Network::OutputStreams {

// When a segment ends.
struct SegmentRules {
    double rollSeconds = 60.0;       // then close before the next key frame (JPEG: picture)
    double maxSeconds = 120.0;       // close before any picture past this span
    uint64_t maxBytes = 256u << 20;  // sample data of one segment
    double gapSeconds = 10.0;        // no sample (no picture, for pictures) this long closes the segment
    double stepBackSeconds = 1.0;    // a track's time that steps back by more than this closes it
};

// One writer thread per storage location, shared by every camera's stream; used on the service
// thread only.
class SegmentWriterPool {
public:
    explicit SegmentWriterPool(const QuickTime::SegmentThreadSettings& settings = {});
    ~SegmentWriterPool();
    SegmentWriterPool(const SegmentWriterPool&) = delete;
    SegmentWriterPool& operator=(const SegmentWriterPool&) = delete;

    QuickTime::SegmentWriterThread& thread(int pathKey, const std::string& folder);
    // Waits until every queued write has run (tests and shut-down only).
    void flush();

private:
    QuickTime::SegmentThreadSettings settings_;
    std::map<int, std::unique_ptr<QuickTime::SegmentWriterThread>> threads_;
};

// What a stream needs around it. The loop is the service thread's: close results come back on it.
struct RecordingContext {
    std::shared_ptr<boost::asio::io_context> loop;
    std::shared_ptr<IRecordingLocations> locations;
    std::shared_ptr<SegmentWriterPool> writers;
    std::shared_ptr<IFtpUploadSink> ftp;          // null: no FTP hand-off
    std::shared_ptr<ICloudUploadSink> cloud;      // null: no cloud hand-off
    std::shared_ptr<ITranscodeQueue> transcoder;  // null: cloud files go untranscoded
};

class QuickTimeFileOutputStream : public IOutputStream {
public:
    // Results of addSample besides 0.
    static constexpr int kBadTime = -1;  // an unset or non-finite time: dropped
    static constexpr int kNoSample = -2;
    static constexpr int kNotRecorded = -3;  // dropped: no location, or writes are failing

    // channel: the camera's Id; ftpMode, cloudMode: FtpUpload (91) and CloudUploadMode (302);
    // audioCodec: AudioCodec (52). G.726 audio (1 and 2) is decoded and stored as µ-law, the
    // only audio a segment file holds.
    static std::unique_ptr<QuickTimeFileOutputStream> create(int channel, int ftpMode, int cloudMode,
                                                             int audioCodec, RecordingContext context,
                                                             const SegmentRules& rules = SegmentRules());
    // Closes the pending segment; its commit and hand-offs run on the loop.
    ~QuickTimeFileOutputStream() override;

    int addSample(const AutoVideoSample& sample, bool event) override;
    void checkTimeout(double now) override;
    void closeFile() override;

    bool isSegmentOpen() const { return segment_ != nullptr; }

    struct Shared;  // what the close results need after the stream is gone

private:
    struct Segment;
    QuickTimeFileOutputStream(int channel, int audioCodec, std::shared_ptr<Shared> shared,
                              const SegmentRules& rules);

    int addVideo(const AutoVideoSample& sample, double time, bool event);
    int addAudio(const AutoVideoSample& sample, double time);
    // Closes the segment before a picture when a rule says so.
    void applyRulesAtPicture(const AutoVideoSample& sample, double time, bool key);
    bool openSegment(const AutoVideoSample& first, double time, bool event);
    // Queues one sample; a refusal is a failed write.
    bool feed(const AutoVideoSample& sample);
    void writeFailed(int code);
    void noteDropped();
    // cutShort: the segment ends with no unit of the next picture in hand (a close, a time-out):
    // a picture with fewer slices than the one before it is left out, its other slices never came.
    void closeSegment(bool cutShort = false);

    int channel_;
    std::shared_ptr<Shared> shared_;
    SegmentRules rules_;
    std::unique_ptr<Segment> segment_;
    std::unique_ptr<Codecs::Audio::IAudioDecoder> audioDecoder_;
    // H.264 units that open an access unit before its first slice (parameter sets, SEI): the
    // slice decides whether the access unit opens a new segment, and they go with it.
    std::vector<AutoVideoSample> leading_;
    bool prevWasVcl_ = false;
    bool seenStart_ = false;     // a unit that opens an access unit has come
    int slices_ = 0;             // of the access unit in hand
    int previousSlices_ = 0;     // of the one before it
    bool sliceDropped_ = false;  // the current access unit's start was dropped: drop the rest
    // The times of the last picture and the last sound, and the newest of any sample; -1 for none.
    double lastVideoTime_ = -1.0;
    double lastAudioTime_ = -1.0;
    double newestTime_ = -1.0;
    bool failing_ = false;  // writes failed: drop until a segment opens at a key frame
    uint64_t failedSamples_ = 0;
    bool badTimeLogged_ = false;
};

}  // namespace QNLib::Network::OutputStreams
