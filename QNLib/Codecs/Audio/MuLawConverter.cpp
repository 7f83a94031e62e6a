// A-law and G.726 blocks to mu-law.
#include "QNLib/Codecs/Audio/MuLawConverter.h"

#include "QNLib/Codecs/Audio/G711Decoder.h"
#include "QNLib/Codecs/Video/AudioSample.h"

namespace QNLib::Codecs::Audio {

// Re-encodes A-law or G.726 audio samples as mu-law, going through 16-bit linear values. The
// encoding name fixes the path once: "PCMA" leaves g726_ null, which convert takes to mean A-law,
// while "G726-24" creates a decoder for 24000 bit/s. That decoder carries state between blocks, so
// a converter belongs to one stream and needs its samples in order.
std::unique_ptr<MuLawConverter> MuLawConverter::forEncoding(const std::string& encoding,
                                                            G726Packing packing) {
    std::unique_ptr<MuLawConverter> converter(new MuLawConverter);
    if (encoding == "PCMA") return converter;
    for (const int kbits : {16, 24, 32, 40}) {
        if (encoding == "G726-" + std::to_string(kbits)) {
            converter->g726_ = std::make_unique<G726Decoder>(kbits * 1000, packing);
            return converter;
        }
    }
    return nullptr;
}

AutoVideoSample MuLawConverter::convert(const AutoVideoSample& sample) {
    const uint8_t* bytes = sample->getData();
    const size_t size = static_cast<size_t>(sample->getSize());
    std::vector<uint8_t> mulaw;
    if (!g726_) {
        mulaw.resize(size);
        for (size_t i = 0; i < size; ++i) mulaw[i] = linearToMuLaw(aLawToLinear(bytes[i]));
    } else {
        // decode appends, so the previous block's samples must go first.
        pcm_.clear();
        if (g726_->decode(bytes, size, pcm_) != 0 || pcm_.empty()) return {};
        // One mu-law byte per decoded sample, so the size changes: 3 bytes at 24 kbit/s become 8.
        mulaw.resize(pcm_.size());
        for (size_t i = 0; i < pcm_.size(); ++i) mulaw[i] = linearToMuLaw(pcm_[i]);
    }
    AutoVideoSample out = createAudioSample(mulaw.data(), mulaw.size());
    if (out) out->setTime(sample->getTime());
    return out;
}

}  // namespace QNLib::Codecs::Audio
