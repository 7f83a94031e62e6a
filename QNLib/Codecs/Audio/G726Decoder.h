// G.726 ADPCM to 16-bit PCM on libavcodec, for cameras that send 32 or 24 kbit/s G.726.
#pragma once

#include <memory>

#include "QNLib/Codecs/Audio/IAudioDecoder.h"

namespace QNLib::Codecs::Audio {

// How codewords are packed into bytes. Cameras' packing is not stated and both occur.
enum class G726Packing {
    BigEndian,     // the first codeword in the high bits (ITU-T I.366.2 / AAL2)
    LittleEndian,  // the first codeword in the low bits (RFC 3551, RTP)
};

class G726Decoder : public IAudioDecoder {
public:
    // bitRate: 16000, 24000, 32000 or 40000 (codewords of 2 to 5 bits) at 8000 Hz mono.
    G726Decoder(int bitRate, G726Packing packing);
    ~G726Decoder() override;

    // Opens libavcodec's decoder: 0, or kAudioUnsupported for another bit rate, kAudioDecodeFailed
    // (logged). decode calls it when needed.
    int open();

    int decode(const uint8_t* bytes, size_t length, std::vector<int16_t>& pcm) override;
    int sampleRate() const override { return 8000; }
    int channels() const override { return 1; }

    // Bytes of one group of whole codewords: 3 at 24 kbit/s (8 codewords of 3 bits), 5 at
    // 40 kbit/s, else 1. libavcodec drops the bits of a part group at the end of a packet, so a
    // block's bytes beyond the last whole group wait for the next block.
    int groupBytes() const;

private:
    struct Impl;  // codec context, packet, frame; libavcodec stays in the .cpp
    std::unique_ptr<Impl> impl_;
};

}  // namespace QNLib::Codecs::Audio
