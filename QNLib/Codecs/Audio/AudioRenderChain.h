// The playback path of one camera's audio: audio samples through the decoder of the camera's
// codec to an audio output. The viewer's audio graph wraps it.
#pragma once

#include <memory>
#include <vector>

#include "QNLib/Codecs/Audio/AudioDecoderFactory.h"
#include "QNLib/Codecs/Audio/IAudioOutput.h"
#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Codecs::Audio {

// Used from one thread (the viewer's main thread); one chain per stream, since the decoder
// keeps the stream's state.
class AudioRenderChain {
public:
    // audioCodec: the camera's AudioCodec (52) value. An unknown value gives a chain without a
    // decoder, logged here once, whose samples are dropped. A null output discards the audio.
    AudioRenderChain(int audioCodec, std::shared_ptr<IAudioOutput> output,
                     G726Packing packing = G726Packing::BigEndian);
    ~AudioRenderChain();  // closes the output
    AudioRenderChain(const AudioRenderChain&) = delete;
    AudioRenderChain& operator=(const AudioRenderChain&) = delete;

    // Decodes one audio sample (type 4) and writes its PCM to the output, which is opened with the
    // first block. 0; kAudioNoDecoder (not logged again) when the chain has no decoder or its
    // output failed before; otherwise a negative code of IAudioDecoder.h (logged).
    int onSample(const AutoVideoSample& sample);

    // Closes the output; later samples are dropped with kAudioNoDecoder. 0, or the output's code.
    int close();

    bool hasDecoder() const { return decoder_ != nullptr; }

private:
    std::unique_ptr<IAudioDecoder> decoder_;
    std::shared_ptr<IAudioOutput> output_;
    std::vector<int16_t> pcm_;  // reused between samples
    bool outputOpen_ = false;
    bool stopped_ = false;  // closed, or the output failed
};

}  // namespace QNLib::Codecs::Audio
