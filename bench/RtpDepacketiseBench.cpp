// Packets per second and bytes per second of the RTP depacketiser on a 1080p H.264 clip and a
// 720p JPEG clip, both made once by ffmpeg and cut into packets by the test packetiser (FU-A at a
// 1400-byte MTU; RFC 2435 with both quantisation tables in band, as libavformat takes them), beside
// libavformat's RTP demuxer on the same packets. No sockets: the packets are fed from memory. Each iteration
// feeds the whole clip with its sequence numbers and RTP time stamps moved on, as a camera's next seconds
// would be, so that nothing counts as a duplicate and the stream clock stays on the stream's own times.
//
// The peer opens an SDP of the one stream with custom I/O ("sdp_flags custom_io") and then reads
// the packets through its own AVIOContext, with the H.264 parser on (as the demuxer sets it), so
// that both sides hand out what a recorder stores: ours the NAL units of each access unit, the
// peer whole access units (JPEG: whole pictures on both sides).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Network/RTP/QNRTPParser.h"
#include "QNLib/Util/ByteOrder.h"
#include "tests/rtsp/RtpPacketiser.h"

namespace {

using QNLib::Network::RTP::RTPParser;
using QNTest::Bytes;

constexpr uint32_t kTicksPerPicture = 3600;  // 25 pictures a second at 90 kHz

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
            "-huffman default -force_duplicated_matrix 1 -pix_fmt yuvj420p -f mjpeg",
            "clip.mjpeg");
        QNTest::RtpPacketiser p(26, 0x1234abcd, 0, 1400);
        uint32_t timestamp = 0;
        for (const auto& jpeg : QNTest::splitJpegs(stream)) {
            QNTest::RtpJpegPicture picture;
            if (QNTest::dissectJpeg(jpeg, picture)) p.jpeg(picture, timestamp += kTicksPerPicture);
        }
        return p.packets;
    }();
    return packets;
}

// The clip's packets, moved on by one clip each time: sequence numbers by the packet count, RTP
// time stamps by the clip's length.
class Clip {
public:
    explicit Clip(const std::vector<Bytes>& source) : packets(source) {
        for (const auto& p : packets) bytes += static_cast<int64_t>(p.size());
        if (packets.empty()) return;
        const uint32_t first = QNLib::Util::readBe32(packets.front().data() + 4);
        const uint32_t last = QNLib::Util::readBe32(packets.back().data() + 4);
        span_ = last - first + kTicksPerPicture;
    }
    void moveOn() {
        const auto count = static_cast<uint16_t>(packets.size());
        for (auto& p : packets) {
            QNLib::Util::writeBe16(p.data() + 2,
                                   static_cast<uint16_t>(QNLib::Util::readBe16(p.data() + 2) + count));
            QNLib::Util::writeBe32(p.data() + 4, QNLib::Util::readBe32(p.data() + 4) + span_);
        }
    }
    std::vector<Bytes> packets;
    int64_t bytes = 0;

private:
    uint32_t span_ = 0;
};

void setCounters(benchmark::State& state, const Clip& clip, size_t delivered) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clip.packets.size()));
    state.SetBytesProcessed(state.iterations() * clip.bytes);
    state.counters["samples_per_clip"] =
        static_cast<double>(delivered) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["packets_per_clip"] = static_cast<double>(clip.packets.size());
}

void depacketise(benchmark::State& state, const std::vector<Bytes>& source, int payloadType) {
    if (source.empty()) {
        state.SkipWithError("ffmpeg made no clip");
        return;
    }
    Clip clip(source);
    auto delegate = std::make_shared<CountingDelegate>();
    RTPParser parser(delegate, 0, payloadType, 90000);
    for (auto _ : state) {
        for (const auto& p : clip.packets) benchmark::DoNotOptimize(parser.parsePacket(p.data(), p.size()));
        state.PauseTiming();
        clip.moveOn();
        state.ResumeTiming();
    }
    setCounters(state, clip, delegate->samples);
}

// libavformat's side: the SDP is read from memory through one AVIOContext, the packets through a
// second one that hands out one packet per read (read and write: libavformat then reads without
// buffering, and its receiver reports go to a sink).
class PeerDemuxer {
public:
    PeerDemuxer(const std::string& sdp, const Clip& clip) : sdp_(sdp), clip_(clip) {
        av_log_set_level(AV_LOG_ERROR);
        sdpIo_ = avio_alloc_context(static_cast<unsigned char*>(av_malloc(kIoBytes)), kIoBytes, 0, this,
                                    &PeerDemuxer::readSdp, nullptr, nullptr);
        packetIo_ = avio_alloc_context(static_cast<unsigned char*>(av_malloc(kIoBytes)), kIoBytes, 1, this,
                                       &PeerDemuxer::readPacket, &PeerDemuxer::discard, nullptr);
        format_ = avformat_alloc_context();
        if (!sdpIo_ || !packetIo_ || !format_) return;
        format_->pb = sdpIo_;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "sdp_flags", "custom_io", 0);
        const int rc = avformat_open_input(&format_, "", av_find_input_format("sdp"), &options);
        av_dict_free(&options);
        if (rc < 0) {
            format_ = nullptr;  // freed by avformat_open_input
            return;
        }
        format_->pb = packetIo_;
        packet_ = av_packet_alloc();
        open_ = packet_ != nullptr;
    }
    ~PeerDemuxer() {
        av_packet_free(&packet_);
        if (format_) avformat_close_input(&format_);
        for (AVIOContext* io : {sdpIo_, packetIo_}) {
            if (!io) continue;
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
    bool isOpen() const { return open_; }

    // Reads until the clip's packets are used up: the access units (or pictures) handed out.
    size_t readClip() {
        next_ = 0;
        size_t units = 0;
        while (av_read_frame(format_, packet_) >= 0) {
            benchmark::DoNotOptimize(packet_->data);
            ++units;
            av_packet_unref(packet_);
        }
        return units;
    }

private:
    static constexpr int kIoBytes = 64 * 1024;

    static int readSdp(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<PeerDemuxer*>(opaque);
        const size_t left = self->sdp_.size() - self->sdpRead_;
        if (left == 0) return AVERROR_EOF;
        const size_t n = std::min(left, static_cast<size_t>(size));
        std::memcpy(buf, self->sdp_.data() + self->sdpRead_, n);
        self->sdpRead_ += n;
        return static_cast<int>(n);
    }
    static int readPacket(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<PeerDemuxer*>(opaque);
        if (self->next_ >= self->clip_.packets.size()) return AVERROR(EAGAIN);
        const Bytes& p = self->clip_.packets[self->next_++];
        const size_t n = std::min(p.size(), static_cast<size_t>(size));
        std::memcpy(buf, p.data(), n);
        return static_cast<int>(n);
    }
    static int discard(void*, uint8_t*, int size) { return size; }

    std::string sdp_;
    size_t sdpRead_ = 0;
    const Clip& clip_;
    size_t next_ = 0;
    AVIOContext* sdpIo_ = nullptr;
    AVIOContext* packetIo_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool open_ = false;
};

std::string sdpOf(const std::string& media) {
    return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=bench\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
}

void peerDepacketise(benchmark::State& state, const std::vector<Bytes>& source, const std::string& sdp) {
    if (source.empty()) {
        state.SkipWithError("ffmpeg made no clip");
        return;
    }
    Clip clip(source);
    PeerDemuxer demuxer(sdp, clip);
    if (!demuxer.isOpen()) {
        state.SkipWithError("libavformat did not open the SDP");
        return;
    }
    size_t units = 0;
    for (auto _ : state) {
        units += demuxer.readClip();
        state.PauseTiming();
        clip.moveOn();
        state.ResumeTiming();
    }
    setCounters(state, clip, units);
}

void BM_RtpDepacketiseH264_1080p(benchmark::State& state) {
    depacketise(state, h264Packets(), 96);
}

void BM_RtpDepacketiseH264_1080p_Peer(benchmark::State& state) {
    peerDepacketise(state, h264Packets(),
                    sdpOf("m=video 5004 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                          "a=fmtp:96 packetization-mode=1\r\n"));
}

void BM_RtpDepacketiseJpeg_720p(benchmark::State& state) {
    depacketise(state, jpegPackets(), 26);
}

void BM_RtpDepacketiseJpeg_720p_Peer(benchmark::State& state) {
    peerDepacketise(state, jpegPackets(), sdpOf("m=video 5004 RTP/AVP 26\r\n"));
}

}  // namespace

BENCHMARK(BM_RtpDepacketiseH264_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpDepacketiseH264_1080p_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpDepacketiseJpeg_720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtpDepacketiseJpeg_720p_Peer)->Unit(benchmark::kMillisecond);
