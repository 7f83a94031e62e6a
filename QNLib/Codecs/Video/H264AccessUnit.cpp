// The access-unit boundary test for NAL unit streams.
#include "QNLib/Codecs/Video/H264AccessUnit.h"

#include <algorithm>

namespace QNLib::Codecs::Video::H264 {

namespace {

constexpr uint8_t kNalTypeMask = 0x1F;

}  // namespace

bool isVclUnit(const uint8_t* nal, size_t length) {
    if (length == 0) return false;
    const int type = nal[0] & kNalTypeMask;
    return type >= 1 && type <= 5;
}

bool startsAccessUnit(const uint8_t* nal, size_t length, bool prevWasVcl) {
    if (!prevWasVcl || length == 0) return false;
    const int type = nal[0] & kNalTypeMask;
    if (type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18)) return true;
    if (type >= 1 && type <= 5) {
        // first_mb_in_slice is ue(v): the value 0 is the single bit 1. A slice without that byte
        // cannot be told apart, so it is taken as a continuation.
        return length > 1 && (nal[1] & 0x80) != 0;
    }
    return false;
}

bool isBSlice(const uint8_t* nal, size_t length) {
    if (!isVclUnit(nal, length)) return false;
    // first_mb_in_slice and slice_type, two ue(v) codes right after the NAL header. Emulation
    // prevention cannot occur before them: the first byte read is not 0 unless first_mb_in_slice
    // is large, and then a few more bytes are read as they stand.
    size_t bit = 8;
    const size_t bits = std::min<size_t>(length, 9) * 8;
    uint32_t values[2] = {};
    for (uint32_t& value : values) {
        int zeros = 0;
        while (bit < bits && ((nal[bit / 8] >> (7 - bit % 8)) & 1) == 0) {
            ++zeros;
            ++bit;
        }
        if (bit >= bits || zeros > 31) return false;
        ++bit;
        uint64_t suffix = 0;
        for (int i = 0; i < zeros; ++i, ++bit) {
            if (bit >= bits) return false;
            suffix = (suffix << 1) | ((nal[bit / 8] >> (7 - bit % 8)) & 1);
        }
        value = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + suffix);
    }
    return values[1] % 5 == 1;
}

}  // namespace QNLib::Codecs::Video::H264
