// Helpers of the input-stream tests: fixtures made by ffmpeg and the own-stream generator, a
// driver that feeds a multipart reader in chunks the way a loader's buffer fills, and the
// samples it collected.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Network/InputStreams/MultipartReader.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

using Bytes = std::vector<uint8_t>;

void writeFile(const std::filesystem::path& file, const Bytes& bytes);
Bytes toBytes(const std::string& text);
Bytes concat(std::initializer_list<Bytes> parts);

// A JPEG of ffmpeg's test picture at size ("WxH"); frame picks which picture of the pattern.
Bytes ffmpegJpeg(const std::filesystem::path& dir, const std::string& size, int frame = 0);
// An H.264 Annex B file of ffmpeg's test pattern, slices slices per picture.
std::filesystem::path ffmpegH264(const std::filesystem::path& dir, const std::string& size, int frames,
                                 int slices);

// One sample as the tests compare them.
struct SampleRecord {
    std::string kind;  // "h264", "jpeg", "audio"
    size_t size = 0;
    uint32_t crc = 0;  // zlib's CRC-32 of the data
    uint32_t sequence = 0;
    double time = -1;
    Bytes data;
};
SampleRecord recordOf(const QNLib::AutoVideoSample& sample);

// The own-stream generator's output: the stream's bytes and the samples it holds.
struct OwnStreamFixture {
    Bytes stream;
    std::vector<SampleRecord> expected;
    int width = 0;
    int height = 0;
};
OwnStreamFixture makeOwnStream(const std::filesystem::path& dir);

// Feeds bytes to the reader chunk bytes at a time, keeping what it did not consume in front of
// the next chunk, as a loader's response data does. Returns the samples; broken is set when the
// reader reported a broken stream (feeding stops there).
std::vector<QNLib::AutoVideoSample> feedInChunks(QNLib::Network::InputStreams::MultipartReader& reader,
                                                 const Bytes& bytes, size_t chunk, bool* broken = nullptr,
                                                 size_t* leftOver = nullptr);

}  // namespace QNTest
