// Where decoded camera audio goes: a sound device of the viewer's platform layer, a file, or
// nowhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QNLib::Codecs::Audio {

// Called from one thread at a time, in the order open, write..., close.
class IAudioOutput {
public:
    virtual ~IAudioOutput() = default;

    // The format of every block that follows. 0, or kAudioOutputFailed (logged).
    virtual int open(int sampleRate, int channels) = 0;
    // count interleaved native-endian samples. 0, or kAudioOutputFailed (logged).
    virtual int write(const int16_t* samples, size_t count) = 0;
    // Finishes the output; further writes fail. 0, or kAudioOutputFailed (logged).
    virtual int close() = 0;

protected:
    IAudioOutput() = default;
    IAudioOutput(const IAudioOutput&) = delete;
    IAudioOutput& operator=(const IAudioOutput&) = delete;
};

// The default output: plays nothing. The platform has no audio library among our dependencies;
// a real device output belongs to the viewer's platform layer.
class NullAudioOutput : public IAudioOutput {
public:
    int open(int, int) override { return 0; }
    int write(const int16_t*, size_t) override { return 0; }
    int close() override { return 0; }
};

}  // namespace QNLib::Codecs::Audio
