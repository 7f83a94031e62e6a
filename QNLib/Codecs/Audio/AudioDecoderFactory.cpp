// The decoder for a camera's AudioCodec value.
#include "QNLib/Codecs/Audio/AudioDecoderFactory.h"

#include "QNLib/Codecs/Audio/G711Decoder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Audio {

// Maps a camera's codec number to a ready decoder. G.711 needs no setup and returns at once, while
// the two G.726 values only pick a bit rate and share the construction below the switch. Opening
// there makes a libavcodec failure show as null at creation instead of at the first block.
std::unique_ptr<IAudioDecoder> createAudioDecoder(int audioCodec, G726Packing packing) {
    int bitRate = 0;
    switch (audioCodec) {
        case kAudioCodecG711:
            return std::make_unique<G711Decoder>();
        case kAudioCodecG726_32k:
            bitRate = 32000;
            break;
        case kAudioCodecG726_24k:
            bitRate = 24000;
            break;
        default:
            logErrorCode(__FILE__, __LINE__, "no audio decoder for AudioCodec", audioCodec);
            return nullptr;
    }
    auto decoder = std::make_unique<G726Decoder>(bitRate, packing);
    if (decoder->open() != 0) return nullptr;  // logged by the decoder
    return decoder;
}

}  // namespace QNLib::Codecs::Audio
