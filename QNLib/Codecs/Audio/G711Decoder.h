// G.711 mu-law to 16-bit PCM: the audio of RTP payload type 0.
#pragma once

#include "QNLib/Codecs/Audio/IAudioDecoder.h"

namespace QNLib::Codecs::Audio {

// The linear value of one mu-law byte (ITU-T G.711), -32124..32124.
int16_t muLawToLinear(uint8_t code);
// The linear value of one A-law byte (ITU-T G.711), -32256..32256.
int16_t aLawToLinear(uint8_t code);
// The mu-law byte of a 16-bit linear sample.
uint8_t linearToMuLaw(int16_t pcm);

// By table; no A-law: no camera parameter and no stream names it.
class G711Decoder : public IAudioDecoder {
public:
    G711Decoder() = default;

    int decode(const uint8_t* bytes, size_t length, std::vector<int16_t>& pcm) override;
    int sampleRate() const override { return 8000; }
    int channels() const override { return 1; }
};

}  // namespace QNLib::Codecs::Audio
