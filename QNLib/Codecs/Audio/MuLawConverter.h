// Camera audio of another G.711 or G.726 kind turned into the mu-law blocks that a recording holds:
// a sample does not say its codec, so everything after the stream takes mu-law only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Audio/G726Decoder.h"
#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Codecs::Audio {

class MuLawConverter {
public:
    // For an RTP encoding name: "PCMA", or "G726-16" to "G726-40" in the packing given (RFC 3551's
    // unless the track is AAL2's). Null for "PCMU", which needs no conversion, and for any other
    // encoding.
    static std::unique_ptr<MuLawConverter> forEncoding(const std::string& encoding,
                                                       G726Packing packing = G726Packing::LittleEndian);

    // The mu-law block of an audio sample, with its time; null when nothing decodes (logged by
    // the decoder) or the block ended inside a group of codewords (its bytes wait for the next).
    AutoVideoSample convert(const AutoVideoSample& sample);

private:
    MuLawConverter() = default;

    std::unique_ptr<G726Decoder> g726_;  // null: A-law
    std::vector<int16_t> pcm_;
};

}  // namespace QNLib::Codecs::Audio
