// Where one H.264 access unit (one coded picture with the units that belong to it) ends and the
// next begins, in a stream of NAL units without start codes (ITU-T H.264 section 7.4.1.2.3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace QNLib::Codecs::Video::H264 {

// A VCL unit carries slice data: NAL types 1 to 5.
bool isVclUnit(const uint8_t* nal, size_t length);

// True when this unit opens a new access unit, given whether the unit before it was a VCL unit.
// A boundary only ever follows a VCL unit, so the SEI or parameter sets that open an access unit
// stay with its first slice: after a VCL unit, an SEI, SPS, PPS, delimiter or a unit of types 14
// to 18 opens the next access unit, and so does a VCL unit whose first_mb_in_slice is 0 (the
// first bit after the NAL header is 1). The first unit of a stream starts its first access unit
// whatever this says; the caller knows which unit that is. An empty unit never starts one.
bool startsAccessUnit(const uint8_t* nal, size_t length, bool prevWasVcl);

// A VCL unit whose slice_type is B (1 or 6): a slice of a picture that may be shown before
// pictures sent ahead of it. False for anything else and for a header too short to read.
bool isBSlice(const uint8_t* nal, size_t length);

}  // namespace QNLib::Codecs::Video::H264
