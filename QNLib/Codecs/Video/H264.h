// H.264 bitstream helpers (ITU-T H.264): removing emulation-prevention bytes and reading the
// picture size from a sequence parameter set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QNLib::Codecs::Video::H264 {

// parseSpsResolution results.
constexpr int kSpsTooShort = -1;      // the fields run past the end of the bytes
constexpr int kSpsBadField = -2;      // a field outside the range the standard allows
constexpr int kSpsBadSize = -3;       // a size of 0 or above kMaxSpsDimension, or cropped away
constexpr int kSpsBadArguments = -4;  // null pointers

// The largest width or height accepted, in pixels: above any camera's, and it keeps sizes far
// from overflowing an int.
constexpr int kMaxSpsDimension = 16384;

// Copies the NAL unit without its emulation-prevention bytes (the 03 of every 00 00 03) into dst,
// which must hold length bytes; outLength gets the bytes written. 0; kSpsBadArguments for null
// pointers with a non-zero length.
int removeEmulationPrevention(const uint8_t* src, size_t length, uint8_t* dst, size_t& outLength);

// The cropped picture size of an SPS NAL unit (its header byte first, emulation prevention already
// removed; the header's type is not checked). Reads the high profiles' chroma format, bit depths
// and scaling lists, interlaced coding and frame cropping, every read bounds-checked. 0 with width
// and height, or a negative code above (both outputs then unchanged).
int parseSpsResolution(const uint8_t* sps, size_t length, int& width, int& height);

}  // namespace QNLib::Codecs::Video::H264
