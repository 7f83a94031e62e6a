// The whole-file QuickTime writer: a list of samples (H.264 NAL units or JPEG pictures, audio
// blocks) laid out as one movie file in memory, 'ftyp', 'moov', an optional preview box, 'mdat'.
// The export and the viewer's movies use it; recording segments are streamed (SegmentFileWriter).
#pragma once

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

    struct Layout;

private:
    int64_t layoutPass(const SampleList& samples, Layout& layout, FileInfo& info) const;
    uint64_t previewBoxBytes() const;

    ISubtitleWriter* subtitleWriter_ = nullptr;
    std::vector<uint8_t> preview_;
    mutable std::string subtitleText_;  // reused from file to file
};

}  // namespace QNLib::QuickTime
