// Splitting H.264 byte streams into NAL units, and the key-frame test.
#include "QNLib/Codecs/Video/H264NalUnits.h"

#include <cstdint>

namespace QNLib::Codecs::Video::H264 {

namespace {

constexpr uint8_t kNalTypeMask = 0x1f;
constexpr uint8_t kIdrFlagMin = 192;

constexpr size_t kNone = SIZE_MAX;

// The offset one past the next 00 00 01 at or after from, or kNone when there is none.
size_t nextStartCodeEnd(const uint8_t* bytes, size_t length, size_t from) {
    size_t i = from + 2;
    while (i < length) {
        // A byte above 1 cannot end a start code, nor can the two after it begin one ending here.
        if (bytes[i] > 1) {
            i += 3;
        } else if (bytes[i] == 1 && bytes[i - 1] == 0 && bytes[i - 2] == 0) {
            return i + 1;
        } else {
            ++i;
        }
    }
    return kNone;
}

void addUnit(std::vector<NalUnitView>& units, const uint8_t* begin, const uint8_t* end) {
    while (end > begin && end[-1] == 0) --end;
    if (end > begin) units.push_back({begin, static_cast<size_t>(end - begin)});
}

}  // namespace

bool isKeyFrame(const uint8_t* bytes, size_t length) {
    if (!bytes || length < 2) return false;
    const int nalType = bytes[0] & kNalTypeMask;
    return nalType == 5 || ((nalType == 14 || nalType == 20) && bytes[1] >= kIdrFlagMin);
}

std::vector<NalUnitView> splitAnnexB(const uint8_t* bytes, size_t length) {
    std::vector<NalUnitView> units;
    if (!bytes || length < 3) return units;
    size_t start = nextStartCodeEnd(bytes, length, 0);
    while (start != kNone && start < length) {
        const size_t next = nextStartCodeEnd(bytes, length, start);
        // The start code's 00 00 01 ends at next; the zeros before it are trailing zeros.
        const size_t unitEnd = next != kNone ? next - 3 : length;
        addUnit(units, bytes + start, bytes + unitEnd);
        start = next;
    }
    return units;
}

int splitLengthPrefixed(const uint8_t* bytes, size_t length, int prefixSize,
                        std::vector<NalUnitView>& units) {
    units.clear();
    if (prefixSize != 1 && prefixSize != 2 && prefixSize != 4) return kBadPrefixSize;
    if (!bytes) return length == 0 ? 0 : kLengthPastEnd;
    const size_t prefix = static_cast<size_t>(prefixSize);
    size_t offset = 0;
    while (offset < length) {
        if (length - offset < prefix) {
            units.clear();
            return kLengthPastEnd;
        }
        size_t unitLength = 0;
        for (size_t i = 0; i < prefix; ++i) unitLength = (unitLength << 8) | bytes[offset + i];
        offset += prefix;
        if (unitLength > length - offset) {
            units.clear();
            return kLengthPastEnd;
        }
        if (unitLength > 0) units.push_back({bytes + offset, unitLength});
        offset += unitLength;
    }
    return 0;
}

}  // namespace QNLib::Codecs::Video::H264
