// The samples of an H.264 elementary stream (Annex B) for the QuickTime writer's benchmarks: one
// sample a NAL unit, pictures 1/fps apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/QuickTime/QtFileFormat.h"

namespace QNBench {

// Splits the stream at its start codes (trailing zeros dropped), takes the first SPS and PPS into
// a 1920x1080 H.264 media type and hands take a sample of each unit in turn (a copy of its bytes,
// as the depacketiser makes them), the first picture at 800000000 s; take returns false to stop.
// 0; -1 when no media type could be made of the stream's parameter sets; -2 when take stopped.
int forEachH264Sample(const uint8_t* in, size_t size, double fps,
                      const std::function<bool(QNLib::AutoVideoSample)>& take);

// All of them in a list.
int h264SamplesOf(const std::vector<uint8_t>& in, double fps, QNLib::QuickTime::SampleList& samples);

}  // namespace QNBench
