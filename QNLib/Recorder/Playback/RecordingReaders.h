// Reading a camera's recordings back: every sample of a span (recorded images, exports), a
// sample-by-sample reader in either direction (recorded-video playback), and the recorded spans.
// Files are read one at a time; a file that is missing or unreadable is logged and skipped.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/Recorder/Playback/ILiveVideoDelegate.h"

namespace QNLib::Recorder::Storage {

// What a recording file was when it was read: a file removed and written again, or rewritten
// in place to another length, has other values.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One file of a series of references.
struct RecordedFile {
    std::string path;
    FileIdentity identity;
    MediaTypePtr mediaType;  // the H.264 media type of the file's units; none for JPEG files
};

// One recorded sample without its bytes: where they lie and what a sample made of them would be.
// The flags come from the bytes, read while they were in hand.
struct SampleRef {
    static constexpr uint8_t kKeyFrame = 1;  // an H.264 unit of an IDR picture (VideoSample::isKeyFrame)
    static constexpr uint8_t kVcl = 2;       // an H.264 slice (NAL types 1 to 5)
    // An H.264 unit that opens an access unit when the unit before it was a slice
    // (H264::startsAccessUnit given a slice before it).
    static constexpr uint8_t kStartsAfterVcl = 4;
    static constexpr uint8_t kBSlice = 8;  // an H.264 slice of slice type B

    uint64_t offset = 0;  // of the sample's bytes in the file
    double time = 0;      // seconds since 2001, as the sample form stamps it
    uint32_t size = 0;
    uint32_t file = 0;   // the index in the series' files
    uint16_t width = 0;  // the sample's size: the JPEG frame header's, the H.264 media type's
    uint16_t height = 0;
    uint8_t type = 0;  // SampleType: stJPEG, stH264 or stAudio
    uint8_t flags = 0;

    bool has(uint8_t flag) const { return (flags & flag) != 0; }
};

// Every reference of a span, in recording order, and the files they lie in.
struct SampleRefSeries {
    std::vector<RecordedFile> files;
    std::vector<SampleRef> refs;

    // The memory the tables take (what a cache of series counts).
    size_t tableBytes() const;
};

// Hands every recorded sample whose time lies in [from, to) (100-ns ticks) to the delegate's
// onLiveSample, in recording order, then calls onEOS, all before the constructor returns. Sample
// times are absolute: the file's START plus the entry's time.
class FileReader {
public:
    FileReader(const std::shared_ptr<ILiveVideoDelegate>& delegate, int channel, uint64_t from, uint64_t to);
    // The same span and rules as references: series is replaced by one reference per sample the
    // first form would deliver, in the same order, and no sample bytes are kept.
    FileReader(SampleRefSeries& series, int channel, uint64_t from, uint64_t to);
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

// Opens a series' file to read its references' bytes: the descriptor, or -1 (logged) when the
// file is gone or is no longer the one that was read (its identity differs).
int openRecordedFile(const RecordedFile& file);
// Reads exactly count bytes at offset of an open file: 0, or -1 (logged) for an error or a short read.
int readRecordedBytes(int fd, uint64_t offset, uint8_t* out, size_t count);
// Reads the bytes at offset on into the ranges in order, exactly filling them: 0, or -1 (logged)
// as readRecordedBytes. The ranges' descriptions are consumed.
int readRecordedRanges(int fd, uint64_t offset, struct iovec* ranges, size_t count);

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
