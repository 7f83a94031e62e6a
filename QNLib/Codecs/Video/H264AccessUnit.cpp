// The access-unit boundary test for NAL unit streams.
#include "QNLib/Codecs/Video/H264AccessUnit.h"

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

}  // namespace QNLib::Codecs::Video::H264
