// Reading a camera's recordings back: every sample of a span (recorded images, exports), a
// sample-by-sample reader in either direction (recorded-video playback), and the recorded spans.
// Files are read one at a time; a file that is missing or unreadable is logged and skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/Recorder/Playback/ILiveVideoDelegate.h"

namespace QNLib::Recorder::Storage {

// Hands every recorded sample whose time lies in [from, to) (100-ns ticks) to the delegate's
// onLiveSample, in recording order, then calls onEOS, all before the constructor returns. Sample
// times are absolute: the file's START plus the entry's time.
class FileReader {
public:
    FileReader(const std::shared_ptr<ILiveVideoDelegate>& delegate, int channel, uint64_t from, uint64_t to);
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // 0, or the database's error when the files could not be listed (onEOS is called anyway).
    int result() const { return result_; }
    size_t delivered() const { return delivered_; }
    size_t filesSkipped() const { return skipped_; }

private:
    int result_ = 0;
    size_t delivered_ = 0;
    size_t skipped_ = 0;
};

// The recorded spans of [from, to): files at most 30 s apart form one span. Spans are not
// clipped to the window. out is replaced; 0 or the database's error.
using RecordedSpan = std::pair<uint64_t, uint64_t>;
inline constexpr uint64_t kSpanMergeTicks = 30ull * 10'000'000;
int listRecordedSegments(int channel, uint64_t from, uint64_t to, std::vector<RecordedSpan>& out);

// START and END of the channel's oldest file: 0, or the database's error (none: kErrNotFound).
int getOldestRecording(int channel, uint64_t& start, uint64_t& end);

class PullFileReader {
public:
    static constexpr int kNoRecording = -1;  // no file at that time, or the end of the recordings

    virtual ~PullFileReader();
    // The next sample in the reading direction, stamped with its recording time, moving on to the
    // neighbouring file at the end of one. At the end: sample emptied and kNoRecording.
    virtual int readNextSample(AutoVideoSample& sample);
    virtual void close() {}
    // The current file's H.264 media type, or none.
    virtual MediaTypePtr getMediaType() const;

    struct State;

protected:
    // Readers come from createPullFileReader; a subclass (a scripted source) may read otherwise.
    PullFileReader();

private:
    friend int createPullFileReader(int, uint64_t, bool, std::shared_ptr<PullFileReader>&);
    std::unique_ptr<State> state_;
};

// Opens a reader at ticks. Forward: the file holding the time, else the next one; it starts at
// the last H.264 key frame at or before the time (JPEG and no key frame: the first sample at or
// after it). Backward: the file holding the time, else the one before; it starts at the last
// sample at or before the time. 0, or kNoRecording (logged) when no file is found.
int createPullFileReader(int channel, uint64_t ticks, bool forward, std::shared_ptr<PullFileReader>& reader);

}  // namespace QNLib::Recorder::Storage
