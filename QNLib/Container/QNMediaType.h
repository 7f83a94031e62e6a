// Media types: what a stream or a sample carries, either a plain picture size (JPEG pictures) or
// H.264 with the stream's SPS and PPS. Immutable once built; shared between threads through the
// intrusive pointer MediaTypePtr.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/Util/IntrusivePtr.h"

namespace QNLib {

class MediaType;
class VideoSample;
// Intrusive pointer to a MediaType; null means no media type.
using MediaTypePtr = Util::IntrusivePtr<MediaType>;

// The H.264 parameters of a stream. A plain copyable record.
struct H264MediaType {
    H264MediaType() = default;
    H264MediaType(const H264MediaType& other) = default;
    H264MediaType& operator=(const H264MediaType& other) = default;

    // Equal sizes and byte-for-byte equal parameter sets.
    bool operator==(const H264MediaType& other) const;

    // profile_idc, the constraint flags and level_idc: the three SPS bytes after the NAL header.
    std::vector<uint8_t> getProfileLevelId() const;

    int width = 0;  // pixels, as the creator knows them (not parsed from the SPS)
    int height = 0;
    std::vector<uint8_t> sprop1;  // the SPS NAL unit without start code, NAL header first (type 7)
    std::vector<uint8_t> sprop2;  // the PPS NAL unit without start code (type 8)
};

class MediaType {
public:
    static constexpr int kKindRaw = 0;   // a picture size only
    static constexpr int kKindH264 = 1;  // H.264 with its parameter sets

    // Kind 0; the reference count starts at 1.
    MediaType(int width, int height);
    // Kind 1 with a copy of h264mt and its size. The parameter sets must be valid (see createH264,
    // which checks them first); anything else is a programming error.
    explicit MediaType(const H264MediaType& h264mt);
    MediaType(const MediaType&) = delete;
    MediaType& operator=(const MediaType&) = delete;

    // The count is atomic: any thread may add and drop references.
    void addRef();
    void release();  // destroys the media type when the count reaches zero

    bool getIsH264() const { return kind_ == kKindH264; }
    bool isH264() const { return getIsH264(); }
    bool isRaw() const { return kind_ == kKindRaw; }
    int getKind() const { return kind_; }
    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    // The H.264 part for kind 1, else null. Lives as long as the media type.
    const H264MediaType* getH264() const { return kind_ == kKindH264 ? &h264_ : nullptr; }

    // Kind 1: the other is kind 1 with equal H.264 parts. Otherwise: same kind, width and height.
    bool equals(const MediaType& other) const;
    // Both null, or the same object: true. Exactly one null: true when the other is not H.264.
    static bool isEqual(const MediaType* a, const MediaType* b);
    static bool isEqual(const MediaTypePtr& a, const MediaTypePtr& b);

    // Whether the sample carries this media type. Defined with the samples (qn_codecs_video), so
    // that this layer does not depend on them; callers of the sample functions link that library.
    bool matchesSample(const VideoSample* sample) const;

    // Factories: each result holds the only reference, or is null.
    static MediaTypePtr createRaw(int width, int height);
    // Null unless the SPS has more than 4 bytes, the PPS more than 1, and their NAL types are 7 and 8.
    static MediaTypePtr createH264(const H264MediaType& h264mt);
    // Codec set-up data as a demuxer delivers it: Annex B (start code, SPS, start code, PPS...) or an
    // AVC decoder configuration record. Null when the bytes fit neither form or make no valid type.
    static MediaTypePtr fromH264Extradata(const uint8_t* bytes, size_t length, int width, int height);
    // A new media type describing the sample: a copy of an H.264 sample's own type, the size of a
    // JPEG sample; null for other samples. Defined with the samples, as matchesSample.
    static MediaTypePtr forSample(const VideoSample* sample);

private:
    ~MediaType() = default;

    int kind_;
    H264MediaType h264_;
    int width_;
    int height_;
    std::atomic<int32_t> refCount_{1};
};

}  // namespace QNLib
