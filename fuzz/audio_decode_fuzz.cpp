// Camera audio into the decoders. The first byte picks the codec (its low two bits, 3 read as 0) and the
// packing (bit 2), the second the block size (1..256); the rest is the audio, cut into blocks of
// that size. Every whole codeword gives one sample. The seeds are ffmpeg-made G.711 and G.726
// snippets with such a two-byte prefix.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/Codecs/Audio/AudioDecoderFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QNLib::Codecs::Audio;
    if (size < 2) return 0;
    const int codec = (data[0] & 3) % 3;
    const G726Packing packing = (data[0] & 4) ? G726Packing::LittleEndian : G726Packing::BigEndian;
    const size_t block = size_t{data[1]} + 1;
    auto decoder = createAudioDecoder(codec, packing);
    if (!decoder) __builtin_trap();
    std::vector<int16_t> pcm;
    const uint8_t* audio = data + 2;
    const size_t length = size - 2;
    for (size_t at = 0; at < length; at += block) {
        const size_t n = length - at < block ? length - at : block;
        if (decoder->decode(audio + at, n, pcm) != 0) __builtin_trap();
    }
    const int bits = codec == kAudioCodecG711 ? 8 : codec == kAudioCodecG726_32k ? 4 : 3;
    const size_t groupBytes = bits == 3 ? 3 : 1;
    if (pcm.size() != (length - length % groupBytes) * 8 / bits) __builtin_trap();
    return 0;
}
