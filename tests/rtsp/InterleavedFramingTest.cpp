// The reader of a playing RTSP connection over byte sequences: interleaved frames cut anywhere,
// of length 0 and 65535 and on any channel, replies with bodies (also split across reads),
// stray bytes with one log line per resynchronisation, and the results that restart the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QNLib/Network/RTP/InterleavedFraming.h"
#include "QNLib/Network/RTP/QNRTPParser.h"
#include "tests/rtsp/RtpPacketiser.h"
#include "tests/rtsp/RtpTestTools.h"
#include "tests/util/LogCapture.h"

namespace {

using QNLib::Network::RTP::InterleavedFraming;
using QNLib::Network::RTP::RTPParser;

// Builds one interleaved frame: "$", a channel byte, a two-byte big-endian length, then the
// payload. frame(0, "one") is 0x24 0x00 0x00 0x03 followed by "one". Only the low 16 bits of the
// size are written, so a payload above 65535 bytes would get a length that does not match it.
std::string frame(int channel, const std::string& payload) {
    std::string out = "$";
    out += static_cast<char>(channel);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
    return out + payload;
}

// 65535 is the largest value the two length bytes can hold. The handler recognises this payload
// and records "<65535>" instead, which keeps a failure message readable.
const std::string kBigPayload(65535, 'b');
// Without a Content-Length header, the reply ends at its blank line and the next byte belongs to
// whatever follows.
const std::string kReply = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: 42\r\n\r\n";
// A keep-alive answer with a body full of "$" that must not be taken for frames.
const std::string kReplyWithBody =
    "RTSP/1.0 200 OK\r\nCSeq: 10\r\nContent-Length: 10\r\n\r\n$\x01\x7f\x01$$$$$$";

// One row of the table: what arrives read by read, and what must have been delivered, kept and
// logged when the last read has been consumed.
struct FramingCase {
    const char* name;
    std::vector<std::string> reads;    // appended to the buffer one after the other, consume after each
    std::vector<std::string> packets;  // "channel:payload" in delivery order
    size_t left;                       // bytes left in the buffer at the end
    size_t resyncLogs;                 // "rtps missing magic" lines
    // What consume returned for the last read; results of earlier reads are not compared.
    int lastResult;
};

class FramingCases : public testing::TestWithParam<FramingCase> {};

// Uses one buffer and one framing object for all reads of a case, so that state left by one read,
// such as half a header or an unfinished resynchronisation, is carried into the next.
TEST_P(FramingCases, DeliversFramesAndSkipsTheRest) {
    const FramingCase& c = GetParam();
    QNTest::LogCapture log;
    QNLib::Util::CircularBuffer buffer(1024 * 1024, 4096);
    InterleavedFraming framing;
    std::vector<std::string> packets;
    // A payload "E<code>" makes the depacketiser stand-in answer with that code.
    const auto handler = [&](int channel, const uint8_t* packet, size_t length) {
        // Built from pointer and length because a payload may be empty or contain zero bytes.
        const std::string payload(reinterpret_cast<const char*>(packet), length);
        packets.push_back(std::to_string(channel) + ":" + (payload == kBigPayload ? "<65535>" : payload));
        // The size check keeps a lone "E" away from std::stoi, which throws when it finds no
        // number. "E-10" yields -10; other payloads count as accepted with 0.
        return payload.size() > 1 && payload[0] == 'E' ? std::stoi(payload.substr(1)) : 0;
    };
    int result = 0;
    for (const std::string& read : c.reads) {
        // New bytes join those the previous consume left behind, which is how a cut frame becomes
        // whole.
        ASSERT_EQ(buffer.append(read.data(), read.size()), 0);
        result = framing.consume(buffer, handler);
    }
    EXPECT_EQ(packets, c.packets);
    // A wrong count here shows a frame or reply that was consumed too early or kept too long, even
    // when the delivered packets look right.
    EXPECT_EQ(buffer.size(), c.left);
    EXPECT_EQ(result, c.lastResult);
    // Other log lines are allowed; those with the resynchronisation text are counted.
    const auto lines = log.lines();
    EXPECT_EQ(static_cast<size_t>(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("rtps missing magic") != std::string::npos; })),
              c.resyncLogs);
}

// The expected leftovers follow from the bytes. FrameCutShort cuts a 12-byte frame at 6 and adds
// two bytes of a new header, so 2 remain. ReplyHeaderNotEnded keeps its 17 + 10 = 27 bytes because
// no blank line has come. In the restart cases the refused frame is gone, while the next one
// stays: 4 header bytes plus "late" make 8.
INSTANTIATE_TEST_SUITE_P(
    Bytes, FramingCases,
    testing::Values(
        FramingCase{"TwoFrames", {frame(0, "one") + frame(1, "two")}, {"0:one", "1:two"}, 0, 0, 0},
        FramingCase{"FrameCutShort",
                    {frame(0, "abcdefgh").substr(0, 6), frame(0, "abcdefgh").substr(6) + "$\x02"},
                    {"0:abcdefgh"},
                    2,
                    0,
                    0},
        FramingCase{"HeaderCutShort",
                    {"$", std::string("\x00\x00", 2), std::string("\x03xyz", 4)},
                    {"0:xyz"},
                    0,
                    0,
                    0},
        FramingCase{"EmptyFrame", {frame(0, "") + frame(0, "next")}, {"0:", "0:next"}, 0, 0, 0},
        FramingCase{"LargestFrame",
                    {frame(0, kBigPayload).substr(0, 30000), frame(0, kBigPayload).substr(30000)},
                    {"0:<65535>"},
                    0,
                    0,
                    0},
        FramingCase{"ChannelAboveThree", {frame(7, "x") + frame(255, "y")}, {"7:x", "255:y"}, 0, 0, 0},
        FramingCase{
            "ReplyFirstThenFrames", {kReply + frame(0, "a") + frame(0, "b")}, {"0:a", "0:b"}, 0, 0, 0},
        FramingCase{
            "ReplyBodySkipped", {frame(0, "a") + kReplyWithBody + frame(0, "b")}, {"0:a", "0:b"}, 0, 0, 0},
        FramingCase{"ReplyBodySplitAcrossReads",
                    {kReplyWithBody.substr(0, kReplyWithBody.size() - 7),
                     kReplyWithBody.substr(kReplyWithBody.size() - 7), frame(0, "b")},
                    {"0:b"},
                    0,
                    0,
                    0},
        FramingCase{"ReplyHeaderNotEnded", {"RTSP/1.0 200 OK\r\nCSeq: 11\r\n"}, {}, 27, 0, 0},
        FramingCase{
            "BadReplyLengthResynchronises",
            {"RTSP/1.0 200 OK\r\nContent-Length: 123456789012345678901234567890\r\n\r\nbody" + frame(0, "a")},
            {"0:a"},
            0,
            0,
            0},
        FramingCase{"JunkBetweenFrames", {frame(0, "a") + "junk!" + frame(0, "b")}, {"0:a", "0:b"}, 0, 1, 0},
        FramingCase{
            "JunkOverSeveralReadsLogsOnce", {"abc", "defgh", "ijk" + frame(0, "a")}, {"0:a"}, 0, 1, 0},
        FramingCase{"EachResynchronisationLogsOnce",
                    {"xx" + frame(0, "a") + "yy" + frame(0, "b")},
                    {"0:a", "0:b"},
                    0,
                    2,
                    0},
        FramingCase{
            "ReplyMagicCutByTheRead", {"zzzzRTS", "P/1.0 200 OK\r\n\r\n" + frame(0, "a")}, {"0:a"}, 0, 1, 0},
        FramingCase{"NearMissMagicIsJunk", {"RTSX" + frame(0, "a")}, {"0:a"}, 0, 1, 0},
        FramingCase{"NotVersion2Restarts",
                    {frame(0, "E-10") + frame(0, "late")},
                    {"0:E-10"},
                    8,
                    0,
                    RTPParser::kNotVersion2},
        FramingCase{"OtherSsrcRestarts",
                    {frame(0, "E-30") + frame(0, "late")},
                    {"0:E-30"},
                    8,
                    0,
                    RTPParser::kOtherSsrc},
        FramingCase{"SinglePacketDropsGoOn",
                    {frame(0, "E-11") + frame(0, "E-12") + frame(0, "ok")},
                    {"0:E-11", "0:E-12", "0:ok"},
                    0,
                    0,
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// The same framing with the real depacketiser: the PLAY reply, a keep-alive answer with a body
// and junk between frames cost no picture.
TEST(InterleavedFramingWithParser, SamplesSurviveRepliesAndJunk) {
    auto collector = std::make_shared<QNTest::SampleCollector>();
    RTPParser parser(collector, 0, 96, 90000);
    // The parser gets its parameter sets up front, since the stream below carries slices only.
    ASSERT_EQ(parser.setSpsPps(QNTest::makeSps(100, 80, 45), QNTest::makePps()), 0);
    // The payload type must equal the 96 given to the parser.
    QNTest::RtpPacketiser packetiser(96, 0x11223344);
    // Each unit is a whole picture: 0x65 is an IDR slice, the top bit of 0x88 says it starts at
    // the first macroblock, and the marker closes the picture. The last byte differs per picture,
    // and the timestamps step by 3600, or 25 pictures a second at 90 kHz.
    for (uint32_t i = 0; i < 3; ++i)
        packetiser.nal({0x65, 0x88, 0x84, static_cast<uint8_t>(i)}, 3600 * i, true);

    std::string stream = "RTSP/1.0 200 OK\r\nCSeq: 6\r\nSession: 42\r\nRange: npt=0.000-\r\n\r\n";
    for (size_t i = 0; i < packetiser.packets.size(); ++i) {
        const auto& p = packetiser.packets[i];
        // A unit of 4 bytes becomes 16 with the RTP header and 20 with the frame header.
        stream += frame(0, std::string(p.begin(), p.end()));
        if (i == 0) stream += kReplyWithBody;
        // The hex escape ends before the "s", which is not a hex digit, so the junk is 8 bytes
        // long and holds neither "$" nor the start of a reply.
        if (i == 1) stream += "\r\n\x17stray";
    }
    QNLib::Util::CircularBuffer buffer(1024 * 1024, 4096);
    InterleavedFraming framing;
    // Seven bytes per read spread each 20-byte frame over at least three reads and cut headers,
    // bodies and junk at shifting places. substr shortens the last read by itself.
    for (size_t at = 0; at < stream.size(); at += 7) {
        const std::string read = stream.substr(at, 7);
        ASSERT_EQ(buffer.append(read.data(), read.size()), 0);
        // Checked after every read, because a nonzero result at any point would mean that the
        // stream has to be restarted.
        ASSERT_EQ(framing.consume(buffer, parser), 0);
    }
    EXPECT_EQ(collector->samples.size(), 3u);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
