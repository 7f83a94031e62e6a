// H.264 NAL units in byte streams: the key-frame test and the two splitters, for Annex B streams
// (start codes) and for length-prefixed units (MP4 and demuxer packets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QNLib::Codecs::Video::H264 {

// A unit of NAL type 5, or of type 14 or 20 whose second byte is 192 or more (the idr_flag of the
// SVC and MVC extension headers); false below 2 bytes. The rule of VideoSample::isKeyFrame.
bool isKeyFrame(const uint8_t* bytes, size_t length);

// One NAL unit inside a buffer the caller keeps: no start code or length prefix, NAL header first.
struct NalUnitView {
    const uint8_t* data;
    size_t size;
};

// The units between the 3-byte (00 00 01) and 4-byte (00 00 00 01) start codes. Zero bytes at a
// unit's end (trailing_zero_8bits, and the first byte of a 4-byte start code) are dropped; so are
// bytes before the first start code and units left empty. No start code at all: no units.
std::vector<NalUnitView> splitAnnexB(const uint8_t* bytes, size_t length);

// splitLengthPrefixed results.
constexpr int kBadPrefixSize = -1;  // a prefix size other than 1, 2 or 4
constexpr int kLengthPastEnd = -2;  // a unit, or its prefix, runs past the end of the bytes
// Units each preceded by its length, big-endian in prefixSize (1, 2 or 4) bytes. 0 with units
// replaced by the units found (zero-length units are skipped); on an error units is emptied.
int splitLengthPrefixed(const uint8_t* bytes, size_t length, int prefixSize, std::vector<NalUnitView>& units);

}  // namespace QNLib::Codecs::Video::H264
