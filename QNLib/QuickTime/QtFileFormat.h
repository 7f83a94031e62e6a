// The whole-file QuickTime writer: a list of samples (H.264 NAL units or JPEG pictures, audio
// blocks) laid out as one movie file in memory, 'ftyp', 'moov', an optional preview box, 'mdat'.
// The export and the viewer's movies use it; recording segments are streamed (SegmentFileWriter).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib {
class ISubtitleWriter;
}

namespace QNLib::QuickTime {

using SampleList = std::vector<AutoVideoSample>;

// Results of writeHeader.
inline constexpr int kWriteNothingToWrite = -1;  // no video sample, or the file would reach 4 GiB
inline constexpr int kWriteBufferTooShort = -2;  // the buffer is shorter than getFileInfo's size
inline constexpr int kWriteLayoutChanged = -3;   // the subtitle writer answered differently (logged)

// What one layout pass found. Times of the file: start is its first video access unit's time
// rounded to a tick (FILES.START), end is the last video access unit's time plus its duration.
struct FileInfo {
    int64_t fileSize = -1;  // bytes; -1 when nothing can be written
    uint64_t startTicks = 0;
    uint64_t endTicks = 0;
    double startTime = -1.0;  // the same two, in seconds since 2001
    double endTime = -1.0;
    int64_t previewOffset = 0;  // the preview bytes in the file; 0 and 0 without a preview
    int64_t previewLength = 0;
    uint32_t videoSamples = 0;  // QuickTime samples: access units or pictures
    uint32_t audioSamples = 0;
    uint32_t subtitleSamples = 0;
};

// What the layout reads of one sample: a VideoSample gives it from itself (of), a reference to
// recorded bytes from what was found when the bytes were read. The accessors are the ones of
// VideoSample that the layout reads.
struct SampleDescriptor {
    static constexpr uint8_t kKeyFrame = 1;        // VideoSample::isKeyFrame
    static constexpr uint8_t kVcl = 2;             // an H.264 slice (H264::isVclUnit)
    static constexpr uint8_t kStartsAfterVcl = 4;  // H264::startsAccessUnit after a slice
    static constexpr uint8_t kBSlice = 8;          // H264::isBSlice

    double time = -1.0;  // seconds since 2001; negative: unset
    uint32_t size = 0;   // the sample's bytes; 0 leaves it out
    int type = stJPEG;   // SampleType
    int width = 0;
    int height = 0;
    uint8_t flags = 0;
    MediaTypePtr mediaType;  // H.264: the unit's media type

    static SampleDescriptor of(const VideoSample& sample);

    int sampleType() const { return type; }
    int getSize() const { return size > static_cast<uint32_t>(INT32_MAX) ? 0 : static_cast<int>(size); }
    double getTime() const { return time; }
    const MediaTypePtr& getMediaType() const { return mediaType; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    bool isKeyFrame() const { return (flags & kKeyFrame) != 0; }
};
inline bool unitIsVcl(const SampleDescriptor& d) {
    return (d.flags & SampleDescriptor::kVcl) != 0;
}
inline bool unitStartsAccessUnit(const SampleDescriptor& d, bool prevWasVcl) {
    return prevWasVcl && d.size > 0 && (d.flags & SampleDescriptor::kStartsAfterVcl) != 0;
}
inline bool unitIsBSlice(const SampleDescriptor& d) {
    return (d.flags & SampleDescriptor::kBSlice) != 0;
}

// The samples of one file by index, in time order, described one at a time.
class SampleDescriptors {
public:
    virtual ~SampleDescriptors() = default;
    virtual size_t count() const = 0;
    // out is the caller's, reused from sample to sample.
    virtual void describe(size_t index, SampleDescriptor& out) const = 0;
};

// One run of bytes of 'mdat', in file order; the pieces follow each other without a gap.
struct PayloadPiece {
    enum Kind : uint8_t {
        kParameterSets,  // StreamLayout::parameterSets, before the first H.264 access unit
        kSample,         // the bytes of sample `index`, after a length of lengthBytes bytes
        kSubtitle,       // a 2-byte length, then the text at `index` in StreamLayout::texts
    };
    Kind kind = kSample;
    uint8_t lengthBytes = 0;  // kSample: 4 for an H.264 unit (big-endian), 0 for a picture or audio
    uint32_t index = 0;
    uint32_t size = 0;  // of the whole piece, its length field included
};

// A file as a head and the pieces of its 'mdat' payload: the head holds every byte before the
// first payload byte ('ftyp', 'moov', the preview box, the 'mdat' header). The head and the
// pieces' bytes in order are the file that writeHeader writes.
struct StreamLayout {
    std::vector<uint8_t> head;
    std::vector<PayloadPiece> pieces;
    std::vector<uint8_t> parameterSets;  // SPS and PPS, each after a 4-byte length
    std::string texts;                   // the subtitle texts, one after another
    FileInfo info;

    // The piece's bytes into out (piece.size bytes); payload: the sample's bytes for kSample.
    void writePiece(const PayloadPiece& piece, const uint8_t* payload, uint8_t* out) const;
};

// Layout rules (each checked against ffprobe):
// - An H.264 NAL unit is one VideoSample; consecutive units are grouped into access units (one
//   QuickTime sample per picture) by the boundary test of H264AccessUnit.h. Each unit is written
//   with a 4-byte big-endian length; the first access unit is preceded by the media type's SPS and
//   PPS. Sample entry 'avc1' with 'avcC'; 'stss' lists the access units that hold an IDR.
// - The first video sample decides the kind (H.264 or JPEG); video of the other kind, H.264 units
//   without an H.264 media type, empty samples and picture kinds other than JPEG are left out.
// - Times: movie timescale 90000 for H.264, 1000 for JPEG; audio is 'ulaw' at 8000 Hz, one
//   QuickTime sample per audio sample. Every table time counts from the file's start; audio before
//   it, or listed before the first picture, is left out, and a later track start is an empty edit. Durations
//   are differences of rounded absolute times (no drift). Times rise: one that steps back, equals the one
//   before, is unset (negative) or not finite goes one unit (1/90000 s, 1/1000 s, 1/8000 s) after the track's
//   previous time, as players refuse two samples at one time; times are kept within five hours
//   of the start. The last video sample lasts as long as the one before it (alone: 1/25 s), the
//   last audio sample its byte count at 8000 Hz.
// - With a subtitle writer, each video access unit gets one text sample ('tx3g' in an 'sbtl'
//   track) with the unit's time and duration: a 2-byte length and the text.
// - One chunk per sample; 32-bit 'mdat' and chunk offsets, hence -1 for 4 GiB or more.
// One object serves one thread at a time (it keeps the subtitle text between calls).
class QtFileFormat {
public:
    QtFileFormat();
    ~QtFileFormat();
    QtFileFormat(const QtFileFormat&) = delete;
    QtFileFormat& operator=(const QtFileFormat&) = delete;

    // Not owned; it must outlive the calls below. Null (the default): no subtitle track.
    void setSubtitleWriter(ISubtitleWriter* writer) { subtitleWriter_ = writer; }

    // Bytes kept in a 'free' box between 'moov' and 'mdat' (the viewer's saved movies keep their
    // preview picture there); empty (the default): no such box.
    void setPreview(std::vector<uint8_t> bytes) { preview_ = std::move(bytes); }

    // The size of the file the samples make, in one linear pass that allocates nothing itself
    // (the subtitle writer is asked for each text); -1 without a video sample or at 4 GiB or more.
    // The samples are in time order, video and audio mixed.
    int64_t getFileInfo(const SampleList& samples) const;
    int64_t getFileInfo(const SampleList& samples, FileInfo& info) const;

    // How many leading samples make a file of at most limitBytes, in one pass: the largest n for
    // which getFileInfo of the first n samples lies in 1..limitBytes, or 0 when there is none.
    size_t countSamplesThatFit(const SampleList& samples, int64_t limitBytes) const;

    // Writes the file of getFileInfo's size into buffer, which holds length bytes (they need not
    // be zeroed). Returns 0, or a kWrite code above (nothing useful in the buffer then). Logs once
    // per file when times had to be clamped.
    int writeHeader(const SampleList& samples, uint8_t* buffer, size_t length) const;
    int writeHeader(const SampleList& samples, uint8_t* buffer, size_t length, FileInfo& info) const;

    // The same three for described samples: the sizes and the cut of the sample list of the same
    // samples.
    int64_t getFileInfo(const SampleDescriptors& samples, FileInfo& info) const;
    size_t countSamplesThatFit(const SampleDescriptors& samples, int64_t limitBytes) const;
    // The file writeHeader would write, as its head and its payload pieces (layout replaced):
    // 0, or kWriteNothingToWrite or kWriteLayoutChanged.
    int layoutStream(const SampleDescriptors& samples, StreamLayout& layout) const;
    int layoutStream(const SampleList& samples, StreamLayout& layout) const;

    struct Layout;

private:
    template <class Source>
    int64_t layoutPass(const Source& samples, Layout& layout, FileInfo& info) const;
    template <class Source>
    size_t countFit(const Source& samples, int64_t limitBytes) const;
    template <class Source>
    int layoutStreamOf(const Source& samples, StreamLayout& out) const;
    uint64_t previewBoxBytes() const;

    ISubtitleWriter* subtitleWriter_ = nullptr;
    std::vector<uint8_t> preview_;
    mutable std::string subtitleText_;  // reused from file to file
};

}  // namespace QNLib::QuickTime
