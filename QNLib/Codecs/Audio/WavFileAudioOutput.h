// An audio output that writes a WAV file (RIFF, 16-bit PCM).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "QNLib/Codecs/Audio/IAudioOutput.h"

namespace QNLib::Codecs::Audio {

// The header goes out with open and its RIFF and data sizes are filled in by close (or the
// destructor), so a file that was closed is complete; one cut short by a crash still has a
// readable header. The file stops growing below the 4 GiB that RIFF sizes can state.
class WavFileAudioOutput : public IAudioOutput {
public:
    explicit WavFileAudioOutput(std::filesystem::path path);
    ~WavFileAudioOutput() override;  // closes the file if open

    int open(int sampleRate, int channels) override;
    int write(const int16_t* samples, size_t count) override;
    int close() override;

    // Sample bytes written so far.
    uint64_t dataBytes() const { return dataBytes_; }

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    uint64_t dataBytes_ = 0;
};

}  // namespace QNLib::Codecs::Audio
