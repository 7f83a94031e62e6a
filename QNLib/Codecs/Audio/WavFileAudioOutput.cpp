// The WAV writer: a 44-byte RIFF header (format chunk of 16-bit PCM, then the data chunk), the
// samples little-endian, and the two chunk sizes written in place at close.
#include "QNLib/Codecs/Audio/WavFileAudioOutput.h"

#include <algorithm>
#include <array>

#include "QNLib/Codecs/Audio/IAudioDecoder.h"
#include "QNLib/Util/ByteOrder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Audio {

namespace {

// Streams samples into a WAV file whose length is not known at the start. open writes the header
// with provisional sizes, write appends samples and counts their bytes, and close goes back to put
// the final sizes in. The methods share file_, which is non-null just while the file is open, and
// dataBytes_, from which both sizes and the room left are worked out. Opening again after close
// starts the same path afresh.
constexpr uint32_t kHeaderBytes = 44;
// The RIFF size field (file size less 8) must fit 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

using Util::writeLe16;
using Util::writeLe32;

}  // namespace

WavFileAudioOutput::WavFileAudioOutput(std::filesystem::path path) : path_(std::move(path)) {}

WavFileAudioOutput::~WavFileAudioOutput() {
    if (file_) close();
}

int WavFileAudioOutput::open(int sampleRate, int channels) {
    if (file_) {
        logError(__FILE__, __LINE__, "WAV file is open already", path_.c_str());
        return kAudioOutputFailed;
    }
    if (sampleRate <= 0 || sampleRate > 384000 || channels <= 0 || channels > 8) {
        logErrorCode(__FILE__, __LINE__, "unsupported WAV format, sample rate", sampleRate);
        return kAudioOutputFailed;
    }
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
        logError(__FILE__, __LINE__, "could not create WAV file", path_.c_str());
        return kAudioOutputFailed;
    }
    dataBytes_ = 0;
    // Bytes of one sample for all channels together. Mono at 8000 Hz gives 2, and a byte rate of
    // 16000 in the header.
    const uint32_t blockAlign = static_cast<uint32_t>(channels) * 2;
    std::array<uint8_t, kHeaderBytes> header{};
    std::copy_n("RIFF", 4, header.begin());
    writeLe32(&header[4], kHeaderBytes - 8);  // rewritten at close
    std::copy_n("WAVEfmt ", 8, header.begin() + 8);
    writeLe32(&header[16], 16);  // format chunk size
    writeLe16(&header[20], 1);   // PCM
    writeLe16(&header[22], static_cast<uint16_t>(channels));
    writeLe32(&header[24], static_cast<uint32_t>(sampleRate));
    writeLe32(&header[28], static_cast<uint32_t>(sampleRate) * blockAlign);
    writeLe16(&header[32], static_cast<uint16_t>(blockAlign));
    writeLe16(&header[34], 16);  // bits per sample
    std::copy_n("data", 4, header.begin() + 36);
    writeLe32(&header[40], 0);  // rewritten at close
    // On a failed header the file is closed and file_ cleared, so a later write is refused and the
    // destructor has nothing to finish.
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
        logError(__FILE__, __LINE__, "could not write WAV header", path_.c_str());
        std::fclose(file_);
        file_ = nullptr;
        return kAudioOutputFailed;
    }
    return 0;
}

int WavFileAudioOutput::write(const int16_t* samples, size_t count) {
    if (!file_) {
        logError(__FILE__, __LINE__, "WAV file is not open", path_.c_str());
        return kAudioOutputFailed;
    }
    if (count == 0) return 0;
    // Dividing the room left by 2 avoids the overflow that doubling count could cause. A block
    // that does not fit is refused whole, before any of it is written.
    if (!samples || count > (kMaxDataBytes - dataBytes_) / 2) {
        logError(__FILE__, __LINE__, "WAV file full or no samples", path_.c_str());
        return kAudioOutputFailed;
    }
    // Samples are put into little-endian order in pieces of up to 2048, whatever the machine's own
    // order: 5000 samples go out as 2048, 2048 and 904.
    std::array<uint8_t, 4096> buffer;
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, buffer.size() / 2);
        for (size_t i = 0; i < n; ++i) writeLe16(&buffer[2 * i], static_cast<uint16_t>(samples[done + i]));
        if (std::fwrite(buffer.data(), 1, 2 * n, file_) != 2 * n) {
            logError(__FILE__, __LINE__, "could not write WAV samples", path_.c_str());
            return kAudioOutputFailed;
        }
        // Counted after each full piece, so when a later one fails the sizes written by close
        // cover just the pieces that went out.
        dataBytes_ += 2 * n;
        done += n;
    }
    return 0;
}

int WavFileAudioOutput::close() {
    if (!file_) return 0;
    uint8_t size[4];
    bool ok = true;
    // The RIFF size leaves out its own first 8 bytes: 16000 data bytes, one second of 8000 Hz
    // mono, give 16036 here and 16000 in the data chunk's field at offset 40.
    writeLe32(size, static_cast<uint32_t>(dataBytes_ + kHeaderBytes - 8));
    ok = ok && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    writeLe32(size, static_cast<uint32_t>(dataBytes_));
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    // fclose flushes: a full disk shows here.
    ok = std::fclose(file_) == 0 && ok;
    // Cleared even after an error, because fclose ends the stream either way and the destructor
    // must not close it twice.
    file_ = nullptr;
    if (!ok) {
        logError(__FILE__, __LINE__, "could not finish WAV file", path_.c_str());
        return kAudioOutputFailed;
    }
    return 0;
}

}  // namespace QNLib::Codecs::Audio
