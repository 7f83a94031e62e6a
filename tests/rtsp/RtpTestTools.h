// Helpers of the RTP tests: running ffmpeg and ffprobe as child processes, a parameter set made
// bit by bit, and a sample collector for the depacketiser.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Network/RTP/QNRTPParser.h"
#include "tests/rtsp/RtpPacketiser.h"

namespace QNTest {

// Runs the program to its end with standard output and standard error collected; its exit code,
// or -1 when it could not be started.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr);

// A program running beside the test; killed on destruction when still running.
class ChildProcess {
public:
    // Standard output and error go to errPath (or nowhere when empty).
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& errPath = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // True once the program ended; its exit status then in exitCode.
    bool hasExited();
    int exitCode() const { return exitCode_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
};

// ffmpeg makes a media file from its arguments (output path last); its bytes, or empty.
Bytes makeWithFfmpeg(const std::vector<std::string>& args, const std::filesystem::path& output);

// Writes bits MSB first, with exp-Golomb codes, into a NAL unit.
class BitWriter {
public:
    void bit(unsigned b) { bits(b, 1); }
    void bits(uint64_t value, int count);
    void ue(uint64_t value);
    void se(int64_t value);
    // The rbsp trailing bits; returns the bytes.
    Bytes finish();

private:
    Bytes bytes_;
    int used_ = 8;
};

// An SPS NAL unit (header 0x67) of the given coded size in macroblocks with optional cropping
// (left, right, top, bottom in crop units) and interlace.
Bytes makeSps(int profileIdc, unsigned widthMbs, unsigned heightMapUnits, bool frameMbsOnly = true,
              const unsigned* crop = nullptr, unsigned chromaFormatIdc = 1);

// A PPS NAL unit good enough for a media type.
Bytes makePps();

// Collects the depacketiser's samples.
class SampleCollector : public QNLib::Network::RTP::IRTPParserDelegate {
public:
    void onRTPSample(const QNLib::AutoVideoSample& sample) override { samples.push_back(sample); }
    std::vector<QNLib::AutoVideoSample> samples;
};

// The bytes of a sample.
Bytes sampleBytes(const QNLib::AutoVideoSample& sample);

}  // namespace QNTest
