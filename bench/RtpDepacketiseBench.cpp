// Packets per second and bytes per second of the RTP depacketiser on a 1080p H.264 clip and a
// 720p JPEG clip, both made once by ffmpeg and cut into packets by the test packetiser (FU-A at a
// 1400-byte MTU; RFC 2435 with tables in band). No sockets: the packets are fed from memory, and
// each iteration feeds the whole clip with its sequence numbers moved on, so that nothing counts
// as a duplicate.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Network/RTP/QNRTPParser.h"
#include "tests/rtsp/RtpPacketiser.h"

namespace {

using QNLib::Network::RTP::RTPParser;
using QNTest::Bytes;

class CountingDelegate : public QNLib::Network::RTP::IRTPParserDelegate {
public:
    void onRTPSample(const QNLib::AutoVideoSample& sample) override {
        ++samples;
        benchmark::DoNotOptimize(sample.get());
    }
    size_t samples = 0;
};

Bytes ffmpegOutput(const std::string& args, const std::string& name) {
    static const std::filesystem::path dir = [] {
        char templ[] = "/tmp/rtp_depacketise_XXXXXX";
        const char* made = mkdtemp(templ);
        return std::filesystem::path(made ? made : "/tmp");
    }();
    const auto path = dir / name;
    const std::string command = "ffmpeg -v error -y " + args + " " + path.string();
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

const std::vector<Bytes>& h264Packets() {
    static const std::vector<Bytes> packets = [] {
        const Bytes stream = ffmpegOutput(
            "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 -c:v libx264 -g 25 -f h264",
            "clip.h264");
        QNTest::RtpPacketiser p(96, 0x1234abcd, 0, 1400);
        p.annexB(stream);
        return p.packets;
    }();
    return packets;
}

const std::vector<Bytes>& jpegPackets() {
    static const std::vector<Bytes> packets = [] {
        const Bytes stream = ffmpegOutput(
            "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 25 -c:v mjpeg "
            "-huffman default -pix_fmt yuvj420p -f mjpeg",
            "clip.mjpeg");
        QNTest::RtpPacketiser p(26, 0x1234abcd, 0, 1400);
        uint32_t timestamp = 0;
        for (const auto& jpeg : QNTest::splitJpegs(stream)) {
            QNTest::RtpJpegPicture picture;
            if (QNTest::dissectJpeg(jpeg, picture)) p.jpeg(picture, timestamp += 3600);
        }
        return p.packets;
    }();
    return packets;
}

void depacketise(benchmark::State& state, const std::vector<Bytes>& source, int payloadType) {
    if (source.empty()) {
        state.SkipWithError("ffmpeg made no clip");
        return;
    }
    std::vector<Bytes> packets = source;
    auto delegate = std::make_shared<CountingDelegate>();
    RTPParser parser(delegate, 0, payloadType, 90000);
    const auto count = static_cast<uint16_t>(packets.size());
    int64_t bytes = 0;
    for (const auto& p : packets) bytes += static_cast<int64_t>(p.size());
    for (auto _ : state) {
        for (const auto& p : packets) benchmark::DoNotOptimize(parser.parsePacket(p.data(), p.size()));
        state.PauseTiming();
        for (auto& p : packets) {
            const auto seq = static_cast<uint16_t>(((p[2] << 8) | p[3]) + count);
            p[2] = static_cast<uint8_t>(seq >> 8);
            p[3] = static_cast<uint8_t>(seq);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["samples_per_clip"] =
        static_cast<double>(delegate->samples) / static_cast<double>(state.iterations());
    state.counters["packets_per_clip"] = static_cast<double>(packets.size());
}

void BM_RtpDepacketiseH264_1080p(benchmark::State& state) {
    depacketise(state, h264Packets(), 96);
}

void BM_RtpDepacketiseJpeg_720p(benchmark::State& state) {
    depacketise(state, jpegPackets(), 26);
}

}  // namespace

BENCHMARK(BM_RtpDepacketiseH264_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpDepacketiseJpeg_720p)->Unit(benchmark::kMillisecond);
