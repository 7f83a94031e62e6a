// The reference-counted media sample passed along every media path (a JPEG or PNG picture, an
// H.264 NAL unit, a raw picture or an audio block), its intrusive pointer and the sample factories.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/Container/QNMediaType.h"
#include "QNLib/Util/IntrusivePtr.h"

namespace QNLib {

// The kind of a sample (an int on every interface).
enum SampleType : int {
    stJPEG = 0,
    stH264 = 1,   // one NAL unit without start code
    stRGB24 = 2,  // packed rows
    stRGB32 = 3,  // packed rows, byte order BGRA
    stAudio = 4,
    stPNG = 5,
    stGray = 6,
};

class VideoSample;
// Intrusive pointer to a VideoSample; null allowed.
using AutoVideoSample = Util::IntrusivePtr<VideoSample>;

class VideoSample {
public:
    // A sample whose only reference goes to the returned pointer. The data must fit an int.
    static AutoVideoSample create(int type, int width, int height, std::vector<uint8_t> data,
                                  MediaTypePtr mediaType = MediaTypePtr());

    // The reference count starts at 1; the time is unset, the CRC-32 and the sequence are 0.
    // The data never changes afterwards.
    VideoSample(int type, int width, int height, std::vector<uint8_t> data, MediaTypePtr mediaType);
    VideoSample(const VideoSample&) = delete;
    VideoSample& operator=(const VideoSample&) = delete;

    // The count is atomic: samples cross from the stream threads to the service thread.
    void addRef();
    void release();  // destroys the sample when the count reaches zero

    int sampleType() const { return type_; }
    int getWidth() const { return width_; }  // pixels; 0 is no size
    int getHeight() const { return height_; }
    // Seconds since 2001-01-01 UTC; negative means unset.
    double getTime() const { return time_; }
    void setTime(double seconds) { time_ = seconds; }
    // CRC-32 (zlib's polynomial) of the data for the samples given one with keepCrc32 (those of
    // the JPEG and H.264 factories and the encoder), 0 for the others. Few callers read it, so it
    // is computed at the first call and kept; any thread may call at any time.
    uint32_t getCrc32() const;
    void keepCrc32();
    // The RTP depacketiser numbers its H.264 samples here; 0 for every other sample.
    uint32_t getSequence() const { return sequence_; }
    void setSequence(uint32_t sequence) { sequence_ = sequence; }
    const uint8_t* getData() const { return data_.data(); }
    int getSize() const { return static_cast<int>(data_.size()); }
    // Always a kind-1 type for an H.264 sample; may be null for the others.
    const MediaTypePtr& getMediaType() const { return mediaType_; }

    // An H.264 unit of an IDR picture: NAL type 5, or 14 or 20 whose second byte is 192 or more
    // (the idr_flag of the SVC and MVC extension headers).
    bool isKeyFrame() const;
    // An H.264 unit that carries no picture (SEI, parameter sets, delimiters, ...): a type-1
    // sample whose NAL type is not a slice type (1 to 5, 20). Always false for other kinds.
    bool isH264NonPicture() const;

    // The bytes serialize writes: a JPEG or PNG sample's data; for H.264 the 28-byte header, the
    // media type's SPS and PPS, then the data. 0 for kinds without a stored form and for H.264
    // without a media type.
    size_t getSerializedSize() const;
    // Replaces out with the stored form that deserializeSample reads back: JPEG and PNG as their
    // data; H.264 as "ascd", version 1, width, height and the SPS, PPS and data lengths (seven
    // 32-bit little-endian fields), then SPS, PPS and data. 0 when written; kSerializeEmpty
    // without data, kSerializeNoStoredForm for the other kinds, kSerializeNoMediaType for H.264
    // without an H.264 media type (out is then left alone).
    static constexpr int kSerializeEmpty = -1;
    static constexpr int kSerializeNoStoredForm = -2;
    static constexpr int kSerializeNoMediaType = -3;
    int serialize(std::vector<uint8_t>& out) const;

private:
    ~VideoSample() = default;

    int type_;
    int width_;
    int height_;
    // kCrcNone, kCrcOnUse, or kCrcKnown with the value in the low 32 bits. Threads that compute
    // it at once store the same value.
    static constexpr uint64_t kCrcNone = 0;
    static constexpr uint64_t kCrcOnUse = uint64_t{1} << 33;
    static constexpr uint64_t kCrcKnown = uint64_t{1} << 32;

    double time_ = -1.0;
    mutable std::atomic<uint64_t> crc32_{kCrcNone};
    uint32_t sequence_ = 0;
    std::vector<uint8_t> data_;
    MediaTypePtr mediaType_;
    std::atomic<int> refCount_{1};
};

// An H.264 sample (type 1) of a copy of the bytes, sized and typed by mt, with a CRC-32. Null
// when bytes is null. mt must be a kind-1 media type: the caller drops H.264 data that arrives
// before its stream's parameter sets.
AutoVideoSample createH264Sample(const uint8_t* bytes, size_t length, const MediaTypePtr& mt);

// A JPEG sample (type 0) of the first complete picture in the bytes (start of image to end of
// image), sized by its frame header, with a CRC-32; null below 50 bytes or without a complete
// picture. start and end, when given, receive the picture's offset and one past its last byte.
AutoVideoSample createJpegSampleFromBuffer(const uint8_t* bytes, size_t length, size_t* start = nullptr,
                                           size_t* end = nullptr);

// A sample from its stored form: the "ascd" H.264 form, a PNG file, or else the JPEG picture found
// in the bytes. Null for fewer than 28 bytes and for anything malformed (logged).
AutoVideoSample deserializeSample(const uint8_t* bytes, size_t length);

// The built-in placeholder picture: an 80 x 60 mid-gray JPEG of exactly 326 bytes. Its bytes are
// made once per process (any thread may ask first); each call returns a sample of its own, so a
// caller may stamp it without touching anyone else's.
AutoVideoSample createEmptyImageSample();

}  // namespace QNLib
