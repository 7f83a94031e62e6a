// Helpers of the input-stream tests.
#include "tests/media/InputTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace QNTest {

void writeFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes toBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ffmpegJpeg(const std::filesystem::path& dir, const std::string& size, int frame) {
    const auto file = dir / ("picture_" + size + "_" + std::to_string(frame) + ".jpg");
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + size +
                                ":rate=25 -vf \"select=eq(n\\," + std::to_string(frame) +
                                ")\" -frames:v 1 -c:v mjpeg -pix_fmt yuvj420p -f image2 " + file.string();
    if (!run(command)) return {};
    return readBytes(file);
}

std::filesystem::path ffmpegH264(const std::filesystem::path& dir, const std::string& size, int frames,
                                 int slices) {
    const auto file = dir / ("clip_" + size + ".h264");
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + size +
                                ":rate=25 -frames:v " + std::to_string(frames) +
                                " -c:v libx264 -bf 0 -g 10 -x264-params slices=" + std::to_string(slices) +
                                " -f h264 " + file.string();
    if (!run(command)) return {};
    return file;
}

SampleRecord recordOf(const QNLib::AutoVideoSample& sample) {
    SampleRecord r;
    switch (sample->sampleType()) {
        case QNLib::stH264:
            r.kind = "h264";
            break;
        case QNLib::stJPEG:
            r.kind = "jpeg";
            break;
        case QNLib::stAudio:
            r.kind = "audio";
            break;
        default:
            r.kind = "other";
    }
    r.size = static_cast<size_t>(sample->getSize());
    r.data.assign(sample->getData(), sample->getData() + sample->getSize());
    r.crc = static_cast<uint32_t>(crc32(0, r.data.data(), static_cast<uInt>(r.data.size())));
    r.sequence = sample->getSequence();
    r.time = sample->getTime();
    return r;
}

OwnStreamFixture makeOwnStream(const std::filesystem::path& dir) {
    OwnStreamFixture f;
    f.width = 352;
    f.height = 288;
    const auto h264 = ffmpegH264(dir, "352x288", 12, 3);
    const Bytes jpegA = ffmpegJpeg(dir, "320x240", 0);
    const Bytes jpegB = ffmpegJpeg(dir, "320x240", 5);
    if (h264.empty() || jpegA.empty() || jpegB.empty()) return f;
    writeFile(dir / "own_a.jpg", jpegA);
    writeFile(dir / "own_b.jpg", jpegB);
    const auto stream = dir / "own.stream";
    const auto manifest = dir / "own.manifest";
    const std::string command = "/usr/bin/python3 " + (sourceDir() / "tests/media/own_stream.py").string() +
                                " " + h264.string() + " " + (dir / "own_a.jpg").string() + "," +
                                (dir / "own_b.jpg").string() + " 352 288 " + stream.string() + " " +
                                manifest.string();
    if (!run(command)) return f;
    f.stream = readBytes(stream);
    std::istringstream lines(readText(manifest));
    SampleRecord r;
    while (lines >> r.kind >> r.size >> r.crc >> r.sequence >> r.time) f.expected.push_back(r);
    return f;
}

std::vector<QNLib::AutoVideoSample> feedInChunks(QNLib::Network::InputStreams::MultipartReader& reader,
                                                 const Bytes& bytes, size_t chunk, bool* broken,
                                                 size_t* leftOver) {
    std::vector<QNLib::AutoVideoSample> samples;
    Bytes buffer;
    if (broken) *broken = false;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        buffer.insert(buffer.end(), bytes.begin() + static_cast<long>(at),
                      bytes.begin() + static_cast<long>(at + n));
        size_t consumed = 0;
        const int rc =
            reader.read(buffer.data(), buffer.size(), consumed, [&](const QNLib::AutoVideoSample& s) {
                samples.push_back(s);
                return true;
            });
        EXPECT_LE(consumed, buffer.size());
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(consumed));
        if (rc != 0) {
            if (broken) *broken = true;
            break;
        }
    }
    if (leftOver) *leftOver = buffer.size();
    return samples;
}

}  // namespace QNTest
