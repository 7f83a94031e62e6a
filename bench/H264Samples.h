// The samples of an H.264 elementary stream (Annex B) for the QuickTime writer's benchmark and
// remuxer: one sample a NAL unit, pictures 1/fps apart.
#pragma once

#include <cstdint>
#include <vector>

#include "QNLib/QuickTime/QtFileFormat.h"

namespace QNBench {

// Splits the stream at its start codes (trailing zeros dropped), takes the first SPS and PPS into
// a 1920x1080 H.264 media type and makes a sample of each unit, the first picture at 800000000 s.
// 0, or -1 when no media type could be made of the stream's parameter sets.
int h264SamplesOf(const std::vector<uint8_t>& in, double fps, QNLib::QuickTime::SampleList& samples);

}  // namespace QNBench
