// The RTSP server's H.264 packetiser against the system's own RTP depacketiser: NAL units of 1 to
// 300,000 bytes, single packets and FU-A fragments, interleaved or as datagrams, come back byte
// for byte, in packets of at most 1,400 payload bytes numbered without a gap.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "QNLib/Network/RTP/InterleavedFraming.h"
#include "QNLib/Network/RTP/QNRTPParser.h"
#include "QNLib/RTSPServer/Sinks/RtpPacketiser.h"
#include "tests/rtsp/RtpTestTools.h"

namespace {

using QNLib::RtspServer::RtpPacketiser;

class Collector : public QNLib::Network::RTP::IRTPParserDelegate {
public:
    void onRTPSample(const QNLib::AutoVideoSample& sample) override {
        units.emplace_back(sample->getData(), sample->getData() + sample->getSize());
    }
    std::vector<std::vector<uint8_t>> units;
};

std::vector<uint8_t> nalOf(size_t size, uint8_t header) {
    std::vector<uint8_t> nal(size);
    nal[0] = header;
    for (size_t i = 1; i < size; ++i) nal[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    return nal;
}

class PacketiserRoundTrip : public testing::TestWithParam<int> {};

TEST_P(PacketiserRoundTrip, UnitsComeBackWhole) {
    const int channel = GetParam();
    constexpr uint32_t kSsrc = 0x1234abcd;
    auto collector = std::make_shared<Collector>();
    QNLib::Network::RTP::RTPParser parser(collector, kSsrc, RtpPacketiser::kH264PayloadType, 90000);
    ASSERT_EQ(parser.setSpsPps(QNTest::makeSps(100, 120, 68), QNTest::makePps()), 0);
    // Starts just below the wrap of the sequence numbers.
    RtpPacketiser packetiser(kSsrc, 65530, channel);
    const size_t sizes[] = {1, 2, 1399, 1400, 1401, 2797, 2798, 2799, 65535, 65536, 300000};
    std::vector<std::vector<uint8_t>> sent;
    uint16_t expectedSequence = 65530;
    uint32_t timestamp = 1000;
    for (const size_t size : sizes) {
        const std::vector<uint8_t> nal = nalOf(size, size % 2 ? 0x65 : 0x41);
        sent.push_back(nal);
        std::vector<uint8_t> bytes;
        std::vector<RtpPacketiser::Packet> packets;
        packetiser.addNal(nal.data(), nal.size(), timestamp, true, bytes, packets);
        ASSERT_FALSE(packets.empty()) << size;
        EXPECT_EQ(packets.size(), size <= 1400 ? 1u : (size - 1 + 1397) / 1398) << size;
        size_t framed = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            const RtpPacketiser::Packet& packet = packets[i];
            const uint8_t* rtp = bytes.data() + packet.offset;
            EXPECT_LE(packet.size, 12u + RtpPacketiser::kMaxPayload);
            EXPECT_EQ(rtp[0], 0x80);
            EXPECT_EQ((rtp[1] & 0x80) != 0, i + 1 == packets.size()) << "marker on the last packet only";
            EXPECT_EQ(rtp[1] & 0x7F, 96);
            EXPECT_EQ((rtp[2] << 8) | rtp[3], expectedSequence++);
            if (channel >= 0) {
                // The frame head before each packet, read as the clients read it.
                int frameChannel = -1;
                size_t length = 0;
                ASSERT_TRUE(QNLib::Network::RTP::readInterleavedHead(bytes.data() + packet.offset - 4, 4,
                                                                     frameChannel, length));
                EXPECT_EQ(frameChannel, channel);
                EXPECT_EQ(length, packet.size);
                framed += 4;
            }
            ASSERT_EQ(parser.parsePacket(rtp, packet.size), 0) << size;
        }
        size_t total = framed;
        for (const RtpPacketiser::Packet& packet : packets) total += packet.size;
        EXPECT_EQ(bytes.size(), total) << "nothing but the packets";
        timestamp += 3600;
    }
    // The parser completes a unit when the next one's first packet arrives.
    std::vector<uint8_t> end;
    std::vector<RtpPacketiser::Packet> last;
    const std::vector<uint8_t> closing = nalOf(10, 0x41);
    packetiser.addNal(closing.data(), closing.size(), timestamp, true, end, last);
    ASSERT_EQ(parser.parsePacket(end.data() + last[0].offset, last[0].size), 0);
    EXPECT_EQ(packetiser.nextSequence(), expectedSequence + 1);
    ASSERT_GE(collector->units.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(collector->units[i], sent[i]) << sizes[i];
}

INSTANTIATE_TEST_SUITE_P(Channels, PacketiserRoundTrip, testing::Values(-1, 0, 2));

// Sample times 40 ms apart are 3,600 ticks of the 90 kHz clock apart; the low 32 bits wrap.
TEST(RtpTimestamp, NinetyKilohertzOfTheSampleTime) {
    const double t = 851234567.123;
    EXPECT_EQ(QNLib::RtspServer::rtpTimestamp(t + 0.04) - QNLib::RtspServer::rtpTimestamp(t), 3600u);
    EXPECT_EQ(QNLib::RtspServer::rtpTimestamp(1.0), 90000u);
    EXPECT_EQ(QNLib::RtspServer::rtpTimestamp(47721.8588888), static_cast<uint32_t>(4294967299ull));
}

}  // namespace
