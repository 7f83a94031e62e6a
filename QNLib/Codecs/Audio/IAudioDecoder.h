// The audio decoder interface: blocks of camera audio in, 16-bit PCM out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QNLib::Codecs::Audio {

// Results of the audio decoders, outputs and the render chain.
constexpr int kAudioNoData = -1;        // no bytes, a block of 0 bytes, or no sample
constexpr int kAudioUnsupported = -2;   // not an audio sample, or an unknown codec or rate
constexpr int kAudioNoDecoder = -3;     // the chain has no decoder: its samples are dropped
constexpr int kAudioDecodeFailed = -4;  // the library refused the data or could not open
constexpr int kAudioOutputFailed = -5;  // the output could not be opened or written

// One decoder per stream: G.726 carries its predictor state from block to block. Used from one
// thread at a time. Failures are logged by the decoder.
class IAudioDecoder {
public:
    virtual ~IAudioDecoder() = default;

    // Decodes one block and appends its PCM (native-endian 16-bit samples at sampleRate(), mono) to
    // pcm. Bytes at the end that do not complete a group of whole codewords are kept and decoded in
    // front of the next block, so blocks may be cut anywhere. 0, or a negative code above.
    virtual int decode(const uint8_t* bytes, size_t length, std::vector<int16_t>& pcm) = 0;

    virtual int sampleRate() const = 0;  // Hz
    virtual int channels() const = 0;

protected:
    IAudioDecoder() = default;
    IAudioDecoder(const IAudioDecoder&) = delete;
    IAudioDecoder& operator=(const IAudioDecoder&) = delete;
};

}  // namespace QNLib::Codecs::Audio
