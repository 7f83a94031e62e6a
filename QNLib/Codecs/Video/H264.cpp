// H.264 bitstream helpers: emulation prevention and the sequence parameter set's picture size
// (ITU-T H.264 section 7.3.2.1.1 and 7.4.2.1.1).
#include "QNLib/Codecs/Video/H264.h"

#include <cstdint>

namespace QNLib::Codecs::Video::H264 {

namespace {

// Reads bits MSB first; a read past the end sets failed_ and yields 0, so a parse checks once
// per field group instead of after every bit.
class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t length) : bytes_(bytes), bits_(uint64_t{length} * 8) {}

    bool failed() const { return failed_; }

    uint32_t bit() {
        if (pos_ >= bits_) {
            failed_ = true;
            return 0;
        }
        const uint32_t b = (bytes_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
        ++pos_;
        return b;
    }

    uint32_t bits(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = (v << 1) | bit();
        return v;
    }

    // Exp-Golomb ue(v). Values need at most 32 bits: more leading zeros cannot be a valid field.
    uint64_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            if (failed_ || ++zeros > 32) {
                failed_ = true;
                return 0;
            }
        }
        return ((uint64_t{1} << zeros) - 1) + bits(zeros);
    }

    // se(v): 1, -1, 2, -2, ... from ue values 1, 2, 3, 4, ...
    int64_t se() {
        const uint64_t k = ue();
        return (k & 1) ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
    }

private:
    const uint8_t* bytes_;
    uint64_t bits_;
    uint64_t pos_ = 0;
    bool failed_ = false;
};

// The profiles whose SPS carries chroma_format_idc, bit depths and scaling matrices.
bool hasChromaInfo(uint32_t profileIdc) {
    switch (profileIdc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// scaling_list(): only walked past; a delta outside -128..127 is out of range.
bool skipScalingList(BitReader& r, int size) {
    int64_t last = 8;
    int64_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const int64_t delta = r.se();
            if (r.failed() || delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        if (next != 0) last = next;
    }
    return true;
}

}  // namespace

int removeEmulationPrevention(const uint8_t* src, size_t length, uint8_t* dst, size_t& outLength) {
    if (length > 0 && (!src || !dst)) return kSpsBadArguments;
    size_t out = 0;
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = src[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        dst[out++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    outLength = out;
    return 0;
}

int parseSpsResolution(const uint8_t* sps, size_t length, int& width, int& height) {
    if (!sps) return kSpsBadArguments;
    if (length < 2) return kSpsTooShort;
    BitReader r(sps + 1, length - 1);  // past the NAL unit header

    const uint32_t profileIdc = r.bits(8);
    r.bits(8);  // constraint flags
    r.bits(8);  // level_idc
    const uint64_t spsId = r.ue();
    if (r.failed()) return kSpsTooShort;
    if (spsId > 31) return kSpsBadField;

    uint64_t chromaFormatIdc = 1;  // 4:2:0 when the profile does not say
    bool separateColourPlanes = false;
    if (hasChromaInfo(profileIdc)) {
        chromaFormatIdc = r.ue();
        if (r.failed()) return kSpsTooShort;
        if (chromaFormatIdc > 3) return kSpsBadField;
        if (chromaFormatIdc == 3) separateColourPlanes = r.bit() != 0;
        const uint64_t bitDepthLuma = r.ue();
        const uint64_t bitDepthChroma = r.ue();
        r.bit();  // qpprime_y_zero_transform_bypass_flag
        const bool scalingMatrix = r.bit() != 0;
        if (r.failed()) return kSpsTooShort;
        if (bitDepthLuma > 6 || bitDepthChroma > 6) return kSpsBadField;
        if (scalingMatrix) {
            const int lists = chromaFormatIdc == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                const bool present = r.bit() != 0;
                if (present && !skipScalingList(r, i < 6 ? 16 : 64))
                    return r.failed() ? kSpsTooShort : kSpsBadField;
            }
        }
    }

    const uint64_t log2MaxFrameNumMinus4 = r.ue();
    const uint64_t pocType = r.ue();
    if (r.failed()) return kSpsTooShort;
    if (log2MaxFrameNumMinus4 > 12 || pocType > 2) return kSpsBadField;
    if (pocType == 0) {
        const uint64_t log2MaxPocLsbMinus4 = r.ue();
        if (r.failed()) return kSpsTooShort;
        if (log2MaxPocLsbMinus4 > 12) return kSpsBadField;
    } else if (pocType == 1) {
        r.bit();  // delta_pic_order_always_zero_flag
        r.se();   // offset_for_non_ref_pic
        r.se();   // offset_for_top_to_bottom_field
        const uint64_t cycle = r.ue();
        if (r.failed()) return kSpsTooShort;
        if (cycle > 255) return kSpsBadField;
        for (uint64_t i = 0; i < cycle; ++i) r.se();
        if (r.failed()) return kSpsTooShort;
    }
    const uint64_t maxRefFrames = r.ue();
    r.bit();  // gaps_in_frame_num_value_allowed_flag
    const uint64_t widthMbsMinus1 = r.ue();
    const uint64_t heightMapUnitsMinus1 = r.ue();
    const bool frameMbsOnly = r.bit() != 0;
    if (!frameMbsOnly) r.bit();  // mb_adaptive_frame_field_flag
    r.bit();                     // direct_8x8_inference_flag
    const bool cropping = r.bit() != 0;
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (cropping) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    if (r.failed()) return kSpsTooShort;
    if (maxRefFrames > 16) return kSpsBadField;

    // ue values are below 2^33, so these products stay far inside 64 bits.
    const uint64_t codedWidth = (widthMbsMinus1 + 1) * 16;
    const uint64_t codedHeight = (heightMapUnitsMinus1 + 1) * 16 * (frameMbsOnly ? 1 : 2);
    uint64_t cropUnitX = 1;
    uint64_t cropUnitY = frameMbsOnly ? 1 : 2;
    if (!separateColourPlanes && chromaFormatIdc != 0) {
        cropUnitX = chromaFormatIdc == 3 ? 1 : 2;                             // SubWidthC
        cropUnitY = (chromaFormatIdc == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);  // SubHeightC
    }
    const uint64_t cropX = (cropLeft + cropRight) * cropUnitX;
    const uint64_t cropY = (cropTop + cropBottom) * cropUnitY;
    if (codedWidth > uint64_t{kMaxSpsDimension} * 2 || codedHeight > uint64_t{kMaxSpsDimension} * 2)
        return kSpsBadSize;
    if (cropX >= codedWidth || cropY >= codedHeight) return kSpsBadSize;
    const uint64_t w = codedWidth - cropX;
    const uint64_t h = codedHeight - cropY;
    if (w > uint64_t{kMaxSpsDimension} || h > uint64_t{kMaxSpsDimension}) return kSpsBadSize;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return 0;
}

}  // namespace QNLib::Codecs::Video::H264
