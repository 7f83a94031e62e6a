// Video samples: the reference count, the key-frame rule, the sample factories, the stored forms,
// and the media-type members that look at samples.
#include "QNLib/Codecs/Video/VideoSample.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

#include "QNLib/Codecs/Video/H264NalUnits.h"
#include "QNLib/Codecs/Video/JpegPictureSearch.h"
#include "QNLib/Util/ByteOrder.h"
#include "QNLib/Util/Log.h"

namespace QNLib {

namespace {

constexpr size_t kMinJpegBufferBytes = 50;

// The stored H.264 form: seven 32-bit little-endian fields (magic "ascd", version, width, height,
// SPS length, PPS length, data length), then the SPS, the PPS and the NAL unit.
constexpr size_t kStoredHeaderBytes = 28;
constexpr uint32_t kStoredVersion = 1;

// A PNG file: the 8-byte signature, then the IHDR chunk (length, type, width, height, big-endian).
constexpr size_t kPngIhdrTypeOffset = 12;
constexpr size_t kPngWidthOffset = 16;
constexpr size_t kPngHeightOffset = 20;

using Util::readBe32;
using Util::readLe32;
using Util::writeLe32;

bool fitsSample(size_t length) {
    return length <= size_t{INT_MAX};
}

// A byte count for a log line.
int logCount(size_t length) {
    return fitsSample(length) ? static_cast<int>(length) : INT_MAX;
}

AutoVideoSample deserializeH264(const uint8_t* bytes, size_t length) {
    const uint32_t version = readLe32(bytes + 4);
    if (version != kStoredVersion) {
        logErrorCode(__FILE__, __LINE__, "stored H.264 sample of unknown version", static_cast<int>(version));
        return AutoVideoSample();
    }
    const auto width = static_cast<int32_t>(readLe32(bytes + 8));
    const auto height = static_cast<int32_t>(readLe32(bytes + 12));
    if (width < 0 || height < 0) {
        logErrorCode(__FILE__, __LINE__, "stored H.264 sample with a negative size",
                     width < 0 ? width : height);
        return AutoVideoSample();
    }
    const size_t spsLength = readLe32(bytes + 16);
    const size_t ppsLength = readLe32(bytes + 20);
    const size_t dataLength = readLe32(bytes + 24);
    size_t left = length - kStoredHeaderBytes;
    if (spsLength > left || ppsLength > (left -= spsLength) || dataLength > (left -= ppsLength)) {
        logErrorCode(__FILE__, __LINE__, "stored H.264 sample with a length past its end", logCount(length));
        return AutoVideoSample();
    }
    if (dataLength == 0) {
        logError(__FILE__, __LINE__, "stored H.264 sample without data", "");
        return AutoVideoSample();
    }
    const uint8_t* sps = bytes + kStoredHeaderBytes;
    const uint8_t* pps = sps + spsLength;
    const uint8_t* data = pps + ppsLength;
    H264MediaType h264mt;
    h264mt.width = width;
    h264mt.height = height;
    h264mt.sprop1.assign(sps, pps);
    h264mt.sprop2.assign(pps, data);
    MediaTypePtr mt = MediaType::createH264(h264mt);
    if (!mt) {
        logError(__FILE__, __LINE__, "stored H.264 sample with invalid parameter sets", "");
        return AutoVideoSample();
    }
    return createH264Sample(data, dataLength, mt);
}

AutoVideoSample deserializePng(const uint8_t* bytes, size_t length) {
    if (!fitsSample(length)) {
        logErrorCode(__FILE__, __LINE__, "stored PNG picture too large", INT_MAX);
        return AutoVideoSample();
    }
    int width = 0;
    int height = 0;
    if (std::memcmp(bytes + kPngIhdrTypeOffset, "IHDR", 4) == 0) {
        const uint32_t w = readBe32(bytes + kPngWidthOffset);
        const uint32_t h = readBe32(bytes + kPngHeightOffset);
        if (w <= INT_MAX && h <= INT_MAX) {
            width = static_cast<int>(w);
            height = static_cast<int>(h);
        }
    }
    return VideoSample::create(stPNG, width, height, std::vector<uint8_t>(bytes, bytes + length));
}

}  // namespace

AutoVideoSample VideoSample::create(int type, int width, int height, std::vector<uint8_t> data,
                                    MediaTypePtr mediaType) {
    return AutoVideoSample::adopt(
        new VideoSample(type, width, height, std::move(data), std::move(mediaType)));
}

VideoSample::VideoSample(int type, int width, int height, std::vector<uint8_t> data, MediaTypePtr mediaType)
    : type_(type), width_(width), height_(height), data_(std::move(data)), mediaType_(std::move(mediaType)) {
    assert(data_.size() <= size_t{INT_MAX});
}

void VideoSample::addRef() {
    refCount_.fetch_add(1, std::memory_order_relaxed);
}

void VideoSample::release() {
    const int before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
        delete this;
        return;
    }
    assert(before > 1);
}

void VideoSample::keepCrc32() {
    uint64_t expected = kCrcNone;
    crc32_.compare_exchange_strong(expected, kCrcOnUse, std::memory_order_relaxed);
}

uint32_t VideoSample::getCrc32() const {
    const uint64_t state = crc32_.load(std::memory_order_relaxed);
    if (state == kCrcNone) return 0;
    if (state & kCrcKnown) return static_cast<uint32_t>(state);
    const auto crc =
        static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data_.data(), static_cast<uInt>(data_.size())));
    crc32_.store(kCrcKnown | crc, std::memory_order_relaxed);
    return crc;
}

bool VideoSample::isKeyFrame() const {
    return type_ == stH264 && Codecs::Video::H264::isKeyFrame(data_.data(), data_.size());
}

bool VideoSample::isH264NonPicture() const {
    if (type_ != stH264) return false;
    if (data_.empty()) return true;
    const int nalType = data_[0] & 0x1f;
    return !((nalType >= 1 && nalType <= 5) || nalType == 20);
}

size_t VideoSample::getSerializedSize() const {
    if (type_ == stJPEG || type_ == stPNG) return data_.size();
    if (type_ != stH264 || !mediaType_ || !mediaType_->getH264()) return 0;
    const H264MediaType& h264 = *mediaType_->getH264();
    return kStoredHeaderBytes + h264.sprop1.size() + h264.sprop2.size() + data_.size();
}

int VideoSample::serialize(std::vector<uint8_t>& out) const {
    if (data_.empty()) return kSerializeEmpty;
    if (type_ == stJPEG || type_ == stPNG) {
        out = data_;
        return 0;
    }
    if (type_ != stH264) return kSerializeNoStoredForm;
    if (!mediaType_ || !mediaType_->getH264()) return kSerializeNoMediaType;
    const H264MediaType& h264 = *mediaType_->getH264();
    out.resize(getSerializedSize());
    uint8_t* p = out.data();
    std::memcpy(p, "ascd", 4);
    writeLe32(p + 4, kStoredVersion);
    writeLe32(p + 8, static_cast<uint32_t>(mediaType_->getWidth()));
    writeLe32(p + 12, static_cast<uint32_t>(mediaType_->getHeight()));
    // Parameter sets and the unit all fit a sample, so their lengths fit the 32-bit fields.
    writeLe32(p + 16, static_cast<uint32_t>(h264.sprop1.size()));
    writeLe32(p + 20, static_cast<uint32_t>(h264.sprop2.size()));
    writeLe32(p + 24, static_cast<uint32_t>(data_.size()));
    p += kStoredHeaderBytes;
    p = std::copy(h264.sprop1.begin(), h264.sprop1.end(), p);
    p = std::copy(h264.sprop2.begin(), h264.sprop2.end(), p);
    std::copy(data_.begin(), data_.end(), p);
    return 0;
}

AutoVideoSample createH264Sample(const uint8_t* bytes, size_t length, const MediaTypePtr& mt) {
    assert(mt && mt->getIsH264());
    if (!bytes) return AutoVideoSample();
    if (!fitsSample(length)) {
        logErrorCode(__FILE__, __LINE__, "H.264 unit too large for a sample", INT_MAX);
        return AutoVideoSample();
    }
    AutoVideoSample sample = VideoSample::create(stH264, mt->getWidth(), mt->getHeight(),
                                                 std::vector<uint8_t>(bytes, bytes + length), mt);
    sample->keepCrc32();
    return sample;
}

AutoVideoSample createJpegSampleFromBuffer(const uint8_t* bytes, size_t length, size_t* start, size_t* end) {
    if (!bytes || length < kMinJpegBufferBytes) return AutoVideoSample();
    Codecs::Video::Jpeg::JpegPicture picture;
    if (!Codecs::Video::Jpeg::findPicture(bytes, length, picture)) return AutoVideoSample();
    if (!fitsSample(picture.end - picture.start)) {
        logErrorCode(__FILE__, __LINE__, "JPEG picture too large for a sample", INT_MAX);
        return AutoVideoSample();
    }
    AutoVideoSample sample =
        VideoSample::create(stJPEG, picture.width, picture.height,
                            std::vector<uint8_t>(bytes + picture.start, bytes + picture.end));
    sample->keepCrc32();
    if (start) *start = picture.start;
    if (end) *end = picture.end;
    return sample;
}

AutoVideoSample deserializeSample(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kStoredHeaderBytes) {
        logErrorCode(__FILE__, __LINE__, "stored sample too short", logCount(bytes ? length : 0));
        return AutoVideoSample();
    }
    if (std::memcmp(bytes, "ascd", 4) == 0) return deserializeH264(bytes, length);
    if (std::memcmp(bytes + 1, "PNG", 3) == 0) return deserializePng(bytes, length);
    AutoVideoSample sample = createJpegSampleFromBuffer(bytes, length);
    if (!sample) logErrorCode(__FILE__, __LINE__, "no JPEG picture in stored sample", logCount(length));
    return sample;
}

// The media-type members that read samples live here, beside the samples, so that the container
// layer does not depend on this one.

bool MediaType::matchesSample(const VideoSample* sample) const {
    if (!sample) return false;
    if (kind_ == kKindH264) return isEqual(this, sample->getMediaType().get());
    return kind_ == kKindRaw && sample->sampleType() == stJPEG && sample->getWidth() == width_ &&
           sample->getHeight() == height_;
}

MediaTypePtr MediaType::forSample(const VideoSample* sample) {
    if (!sample) return MediaTypePtr();
    if (sample->sampleType() == stH264) {
        const MediaTypePtr& mt = sample->getMediaType();
        if (!mt || !mt->getH264()) return MediaTypePtr();
        return createH264(*mt->getH264());
    }
    if (sample->sampleType() == stJPEG) return createRaw(sample->getWidth(), sample->getHeight());
    return MediaTypePtr();
}

}  // namespace QNLib
