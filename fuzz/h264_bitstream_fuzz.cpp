// H.264 byte streams through the bitstream helpers: the Annex B splitter, emulation-prevention
// removal and the SPS reader on every SPS, the access-unit boundary test over the units in order,
// and the length-prefixed splitter with each prefix size on the same bytes. Seeds: libx264
// streams (baseline, high 4:4:4 with cropping, four slices with delimiters) and hand-made units.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/Codecs/Video/H264.h"
#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/H264NalUnits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace H264 = QNLib::Codecs::Video::H264;
    const auto units = H264::splitAnnexB(data, size);
    bool prevWasVcl = false;
    std::vector<uint8_t> rbsp;
    for (const auto& unit : units) {
        if (unit.data < data || unit.data + unit.size > data + size || unit.size == 0) __builtin_trap();
        (void)H264::startsAccessUnit(unit.data, unit.size, prevWasVcl);
        prevWasVcl = H264::isVclUnit(unit.data, unit.size);
        (void)H264::isKeyFrame(unit.data, unit.size);
        rbsp.resize(unit.size);
        size_t rbspLength = 0;
        if (H264::removeEmulationPrevention(unit.data, unit.size, rbsp.data(), rbspLength) != 0) continue;
        if (rbspLength > unit.size) __builtin_trap();
        if ((unit.data[0] & 0x1F) == 7) {
            int width = 0;
            int height = 0;
            if (H264::parseSpsResolution(rbsp.data(), rbspLength, width, height) == 0 &&
                (width <= 0 || height <= 0 || width > H264::kMaxSpsDimension ||
                 height > H264::kMaxSpsDimension))
                __builtin_trap();
        }
    }
    for (int prefix : {1, 2, 4}) {
        std::vector<H264::NalUnitView> prefixed;
        if (H264::splitLengthPrefixed(data, size, prefix, prefixed) == 0) {
            for (const auto& unit : prefixed)
                if (unit.data < data || unit.data + unit.size > data + size) __builtin_trap();
        } else if (!prefixed.empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
