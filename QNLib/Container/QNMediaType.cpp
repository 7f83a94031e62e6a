// Media types: construction, comparison, the reference count, and the factories that read codec
// set-up data. The members that look at samples are defined with the samples (VideoSample.cpp).
#include "QNLib/Container/QNMediaType.h"

#include <cassert>
#include <climits>

#include "QNLib/Container/QNString.h"

namespace QNLib {

namespace {

constexpr uint8_t kNalTypeMask = 0x1f;
constexpr uint8_t kNalTypeSps = 7;
constexpr uint8_t kNalTypePps = 8;

bool isValidH264(const H264MediaType& h264mt) {
    return h264mt.sprop1.size() > 4 && h264mt.sprop2.size() > 1 &&
           (h264mt.sprop1[0] & kNalTypeMask) == kNalTypeSps &&
           (h264mt.sprop2[0] & kNalTypeMask) == kNalTypePps;
}

size_t startCodeLength(const uint8_t* bytes, size_t length) {
    if (length >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) return 4;
    if (length >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) return 3;
    return 0;
}

// Annex B: start code, SPS, start code, PPS and whatever follows it. libavformat's raw H.264
// demuxer opens its extradata with a three-byte start code and puts a four-byte one before the
// PPS, so both lengths are accepted; the zero byte that makes a start code four bytes long is not
// part of the SPS (no NAL unit ends in a zero byte).
bool parseAnnexB(const uint8_t* bytes, size_t length, size_t first, H264MediaType& h264mt) {
    static const uint8_t kStartCode[] = {0, 0, 1};
    const uint8_t* next = memSearch(bytes + first, static_cast<int>(length - first), kStartCode, 3);
    if (!next) return false;
    size_t spsEnd = static_cast<size_t>(next - bytes);
    const size_t ppsBegin = spsEnd + 3;
    while (spsEnd > first && bytes[spsEnd - 1] == 0) --spsEnd;
    h264mt.sprop1.assign(bytes + first, bytes + spsEnd);
    h264mt.sprop2.assign(bytes + ppsBegin, bytes + length);
    return true;
}

// An AVC decoder configuration record: version 1, profile, compatibility, level, NAL length size,
// SPS count, then the first SPS with its 16-bit length, the PPS count and the first PPS with its
// length. Further parameter sets are ignored.
bool parseAvcC(const uint8_t* bytes, size_t length, H264MediaType& h264mt) {
    if (length < 9 || bytes[0] != 1) return false;
    const size_t spsLength = (size_t{bytes[6]} << 8) | bytes[7];
    if (spsLength + 11 >= length) return false;
    const size_t ppsLength = (size_t{bytes[spsLength + 9]} << 8) | bytes[spsLength + 10];
    if (spsLength + 11 + ppsLength > length) return false;
    h264mt.sprop1.assign(bytes + 8, bytes + 8 + spsLength);
    h264mt.sprop2.assign(bytes + spsLength + 11, bytes + spsLength + 11 + ppsLength);
    return true;
}

}  // namespace

bool H264MediaType::operator==(const H264MediaType& other) const {
    return width == other.width && height == other.height && sprop1 == other.sprop1 && sprop2 == other.sprop2;
}

std::vector<uint8_t> H264MediaType::getProfileLevelId() const {
    assert(sprop1.size() >= 4);
    return {sprop1[1], sprop1[2], sprop1[3]};
}

MediaType::MediaType(int width, int height) : kind_(kKindRaw), width_(width), height_(height) {}

MediaType::MediaType(const H264MediaType& h264mt)
    : kind_(kKindH264), h264_(h264mt), width_(h264mt.width), height_(h264mt.height) {
    assert(h264mt.sprop1.size() > 4);
    assert(h264mt.sprop2.size() > 1);
    assert((h264mt.sprop1[0] & 0x1f) == 7);
    assert((h264mt.sprop2[0] & 0x1f) == 8);
}

void MediaType::addRef() {
    refCount_.fetch_add(1, std::memory_order_relaxed);
}

void MediaType::release() {
    const int32_t before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
        delete this;
        return;
    }
    if (before <= 0) assert(false);
}

bool MediaType::equals(const MediaType& other) const {
    if (kind_ == kKindH264) return other.kind_ == kKindH264 && h264_ == other.h264_;
    return kind_ == other.kind_ && width_ == other.width_ && height_ == other.height_;
}

bool MediaType::isEqual(const MediaType* a, const MediaType* b) {
    if (a == b) return true;
    if (!a) return !b->getIsH264();
    if (!b) return !a->getIsH264();
    return a->equals(*b);
}

bool MediaType::isEqual(const MediaTypePtr& a, const MediaTypePtr& b) {
    return isEqual(a.get(), b.get());
}

MediaTypePtr MediaType::createRaw(int width, int height) {
    return MediaTypePtr::adopt(new MediaType(width, height));
}

MediaTypePtr MediaType::createH264(const H264MediaType& h264mt) {
    if (!isValidH264(h264mt)) return MediaTypePtr();
    return MediaTypePtr::adopt(new MediaType(h264mt));
}

MediaTypePtr MediaType::fromH264Extradata(const uint8_t* bytes, size_t length, int width, int height) {
    // The start-code search takes an int length.
    if (!bytes || length > size_t{INT_MAX}) return MediaTypePtr();
    H264MediaType h264mt;
    h264mt.width = width;
    h264mt.height = height;
    const size_t first = startCodeLength(bytes, length);
    const bool parsed = first ? parseAnnexB(bytes, length, first, h264mt) : parseAvcC(bytes, length, h264mt);
    if (!parsed) return MediaTypePtr();
    return createH264(h264mt);
}

}  // namespace QNLib
