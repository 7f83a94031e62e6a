// The decode chain of one camera's audio.
#include "QNLib/Codecs/Audio/AudioRenderChain.h"

#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Audio {

AudioRenderChain::AudioRenderChain(int audioCodec, std::shared_ptr<IAudioOutput> output, G726Packing packing)
    : decoder_(createAudioDecoder(audioCodec, packing)),  // an unknown codec is logged there, once
      output_(output ? std::move(output) : std::make_shared<NullAudioOutput>()) {}

AudioRenderChain::~AudioRenderChain() {
    close();
}

int AudioRenderChain::onSample(const AutoVideoSample& sample) {
    if (!decoder_ || stopped_) return kAudioNoDecoder;
    if (!sample) {
        logError(__FILE__, __LINE__, "no audio sample", "");
        return kAudioNoData;
    }
    if (sample->sampleType() != stAudio) {
        logErrorCode(__FILE__, __LINE__, "not an audio sample, type", sample->sampleType());
        return kAudioUnsupported;
    }
    pcm_.clear();
    if (int rc = decoder_->decode(sample->getData(), static_cast<size_t>(sample->getSize()), pcm_); rc != 0)
        return rc;
    if (pcm_.empty()) return 0;  // bytes held back for the next block
    if (!outputOpen_) {
        if (output_->open(decoder_->sampleRate(), decoder_->channels()) != 0) {
            stopped_ = true;  // logged by the output; the samples that follow are dropped
            return kAudioOutputFailed;
        }
        outputOpen_ = true;
    }
    if (output_->write(pcm_.data(), pcm_.size()) != 0) {
        stopped_ = true;
        return kAudioOutputFailed;
    }
    return 0;
}

int AudioRenderChain::close() {
    stopped_ = true;
    if (!outputOpen_) return 0;
    outputOpen_ = false;
    return output_->close();
}

}  // namespace QNLib::Codecs::Audio
