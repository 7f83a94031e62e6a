// Media for the QuickTime tests, made by ffmpeg at test time, and ffprobe's view of our files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/QuickTime/QtFileFormat.h"
#include "tests/support/AnnexB.h"

namespace QtTest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A path quoted for the shell (paths of the tests hold no quotes).
std::string quote(const fs::path& path);

// Runs command under /bin/sh; the exit status, with standard output and error when asked.
int run(const std::string& command, std::string* out = nullptr, std::string* err = nullptr);

void writeBytes(const fs::path& path, const uint8_t* data, size_t size);
inline void writeBytes(const fs::path& path, const Bytes& bytes) {
    writeBytes(path, bytes.data(), bytes.size());
}

// An H.264 elementary stream from ffmpeg (testsrc2, 320x240, 25 pictures a second, no B-frames,
// a key frame every 25 pictures, SPS, PPS and SEI before each), cut into NAL units. x264 marks
// each picture with a delimiter, which tells the picture of every unit independently of our own
// boundary test; the delimiters are then left out unless keepDelimiters.
struct H264Stream {
    Bytes annexB;
    std::vector<Bytes> units;
    std::vector<int> pictureOfUnit;
    int pictures = 0;
    QNLib::MediaTypePtr mediaType;
};
H264Stream makeH264(const fs::path& dir, int pictures, const std::string& x264Params = "",
                    bool keepDelimiters = false, int width = 320, int height = 240,
                    const std::string& encoderArgs = "");
// The same cut of an Annex B file that x264 wrote with delimiters (aud=1), its media type of
// width x height with the first SPS and PPS.
H264Stream readH264(const fs::path& file, int width, int height, bool keepDelimiters = false);

// µ-law audio at 8000 Hz from ffmpeg (a sine), and MJPEG pictures cut from ffmpeg's stream.
Bytes makeMulaw(const fs::path& dir, double seconds);
std::vector<Bytes> makeMjpeg(const fs::path& dir, int pictures);

// Samples: every unit of picture k at t0 + k * step; audio blocks of blockBytes at t0 + their
// byte offset / 8000, merged in time order (audio after video at equal times).
QNLib::QuickTime::SampleList h264Samples(const H264Stream& stream, double t0, double step = 0.04);
QNLib::QuickTime::SampleList jpegSamples(const std::vector<Bytes>& pictures, double t0, double step = 0.04);
void mergeAudio(QNLib::QuickTime::SampleList& samples, const Bytes& mulaw, double t0,
                size_t blockBytes = 320);

struct ProbeStream {
    std::string type, codec, tag;
    long frames = -1;
    int timeBaseDen = 0;
};
struct ProbePacket {
    int stream = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    double dtsTime = 0;
    double ptsTime = 0;
    int64_t pos = -1;
    int64_t size = 0;
    bool key = false;
};
struct Probe {
    int exitCode = -1;
    std::vector<ProbeStream> streams;
    std::vector<ProbePacket> packets;  // in ffprobe's order
};
// ffprobe -show_streams -show_packets -of json.
Probe probe(const fs::path& file);

// The standard error of `ffmpeg -v error -xerror -i file -f null -` (its exit status in *status).
std::string decodeErrors(const fs::path& file, int* status);

// The subtitle track as SubRip text (ffmpeg -map 0:s:0 -f srt -).
std::string subtitlesAsSrt(const fs::path& file);

}  // namespace QtTest
