// RFC 2435 (RTP payload for JPEG): the JPEG header that turns a received picture's scan data back
// into a JPEG file, and the quantization tables a Q factor stands for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QNLib::Codecs::Video::Jpeg {

// RFC 2435 types understood: 0 is 4:2:2, 1 is 4:2:0; 64 and 65 the same with restart markers.
bool isSupportedRtpJpegType(int type);

// The bytes of quantization tables RFC 2435 pictures carry: one 8-bit table for all components
// (64) or a luminance and a chrominance table (128).
constexpr int kRtpJpegOneTable = 64;
constexpr int kRtpJpegTwoTables = 128;

// The size rtpJpegMakeHeaders writes for this table length and restart interval (0: no restart
// markers); -1 for a table length other than 64 or 128 or an interval outside 0..65535.
int rtpJpegHeaderSize(int tableLength, int restartInterval);

// Writes the JPEG header of an RFC 2435 picture at dst (rtpJpegHeaderSize bytes): start of image,
// JFIF, restart interval when non-zero, the quantization tables (in zigzag order, as carried),
// baseline frame header, the standard Huffman tables, start of scan. The bytes written, or -1
// (nothing written) for an unsupported type or table length or a size outside 1..65535 pixels.
int rtpJpegMakeHeaders(uint8_t* dst, int type, int width, int height, const uint8_t* tables, int tableLength,
                       int restartInterval);

// The luminance then chrominance tables (64 bytes each, zigzag order) for quality factor q, which
// is clamped to 1..99, as RFC 2435's reference code does.
void rtpJpegMakeTables(uint8_t* out128, int q);

}  // namespace QNLib::Codecs::Video::Jpeg
