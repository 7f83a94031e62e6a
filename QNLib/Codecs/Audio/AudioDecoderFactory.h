// Camera audio codecs by the AudioCodec (52) parameter, and their decoders.
#pragma once

#include <memory>

#include "QNLib/Codecs/Audio/G726Decoder.h"
#include "QNLib/Codecs/Audio/IAudioDecoder.h"

namespace QNLib::Codecs::Audio {

// The values of AudioCodec (52) that the camera types write.
constexpr int kAudioCodecG711 = 0;      // "g711": mu-law, 8000 Hz mono
constexpr int kAudioCodecG726_32k = 1;  // "g726" at 32000 bit/s
constexpr int kAudioCodecG726_24k = 2;  // "g726" at 24000 bit/s

// A new decoder for the codec value, owned by the caller; null (logged) for any other value or
// when libavcodec cannot open its decoder. packing applies to G.726 only.
std::unique_ptr<IAudioDecoder> createAudioDecoder(int audioCodec,
                                                  G726Packing packing = G726Packing::BigEndian);

}  // namespace QNLib::Codecs::Audio
