// The audio sample factory: a block of camera audio (G.711 mu-law from RTP payload type 0) as a
// media sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib {

// An audio sample (type 4, no size, no media type) of a copy of the bytes; null when bytes is
// null or the length does not fit a sample.
AutoVideoSample createAudioSample(const uint8_t* bytes, size_t length);

}  // namespace QNLib
