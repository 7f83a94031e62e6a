// The RTP depacketiser fed by the test packetiser: reordering and losses, the RTP header's
// optional parts, H.264 single units, STAP-A and FU-A, RFC 2435 pictures decoded by TurboJPEG,
// mu-law audio, and the refusals of bad packets.
#include <turbojpeg.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "QNLib/Network/RTP/QNRTPParser.h"
#include "QNLib/Util/QNTime.h"
#include "tests/rtsp/RtpPacketiser.h"
#include "tests/rtsp/RtpTestTools.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using QNLib::Network::RTP::RTPParser;
using QNTest::Bytes;
using QNTest::makeRtpPacket;

constexpr uint32_t kSsrc = 0x1234abcd;
// Payload type 96 lies in RTP's dynamic range, while 26 is the static number for JPEG. The audio
// packets further down use 0, the static number for mu-law, without a constant of their own.
constexpr int kH264 = 96;
constexpr int kJpeg = 26;

// Joins one parser to a collector that gathers the samples coming out of it. A test body feeds
// packets through send or sendPayload and then looks at samples(). GoogleTest builds a new fixture
// for each test, so sequence state, learned SSRCs and parameter sets don't carry over between
// tests.
class ParserFixture : public testing::Test {
protected:
    // The 0 leaves the SSRC unannounced, so the parser takes it from the packets it sees. The
    // 90000 is the video clock rate that turns timestamps into seconds: 3600 ticks are 0.04 s.
    explicit ParserFixture(int payloadType = kH264)
        : collector_(std::make_shared<QNTest::SampleCollector>()),
          parser_(collector_, 0, payloadType, 90000) {}

    // Needed before plain slices are sent, since without a media type the parser puts out no
    // sample for them. The dimensions are in macroblocks of 16 pixels, so 20 by 15 means 320x240.
    void setParameterSets() {
        ASSERT_EQ(parser_.setSpsPps(QNTest::makeSps(66, 20, 15), QNTest::makePps()), 0);
    }

    // A result of 0 does not mean that a sample came out. Duplicates, payloads too short for their
    // own headers and audio from a second source give 0 as well, so tests check samples() besides
    // the result.
    int send(const Bytes& packet) { return parser_.parsePacket(packet.data(), packet.size()); }
    // The timestamp stays at 1000 unless given, so consecutive calls with the defaults belong to
    // one instant. Tests of pictures or units that must be kept apart by time have to pass their
    // own. For audio, pt is 0 and ssrc has to differ from the video's.
    int sendPayload(uint16_t seq, const Bytes& payload, bool marker = false, uint32_t ts = 1000,
                    const QNTest::RtpHeaderOptions& options = {}, int pt = kH264, uint32_t ssrc = kSsrc) {
        return send(makeRtpPacket(pt, marker, seq, ts, ssrc, payload, options));
    }
    // A non-IDR slice whose last two bytes name it.
    static Bytes slice(uint16_t id) {
        // 0x41 is a NAL header with NRI 2 and type 1. The number is stored high byte first:
        // slice(256) ends in 01 00, which a later test uses to get a last byte of zero.
        return {0x41, 0x9a, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    }
    // Reads bytes 2 and 3 of each sample, the place where slice() put the number. Usable only
    // while the collector holds samples of at least four bytes; for samples not made by slice()
    // the result is simply those two bytes.
    std::vector<uint16_t> sliceIds() const {
        std::vector<uint16_t> ids;
        for (const auto& s : collector_->samples) {
            const Bytes b = QNTest::sampleBytes(s);
            ids.push_back(static_cast<uint16_t>((b[2] << 8) | b[3]));
        }
        return ids;
    }
    const std::vector<QNLib::AutoVideoSample>& samples() const { return collector_->samples; }

    // Declared before parser_ because members are initialised in declaration order and parser_ is
    // built from this pointer.
    std::shared_ptr<QNTest::SampleCollector> collector_;
    RTPParser parser_;
};

// Sequence numbers in the order they are sent, the numbers expected to come out in that order, and
// the text expected on stderr when a gap is given up.
struct OrderCase {
    const char* name;
    std::vector<uint16_t> arrivals;
    std::vector<uint16_t> handled;
    std::string lossLine;  // empty: none
};

class PacketOrder : public ParserFixture, public testing::WithParamInterface<OrderCase> {};

TEST_P(PacketOrder, HandlesInSequenceOrderAndReportsLosses) {
    setParameterSets();
    testing::internal::CaptureStderr();
    // The same number serves as sequence number and slice id, so the ids of the samples show the
    // order of handling. The result is 0 for dropped duplicates and late packets too.
    for (uint16_t seq : GetParam().arrivals) EXPECT_EQ(sendPayload(seq, slice(seq), true), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sliceIds(), GetParam().handled);
    // Both directions are checked: a case without a loss must not print any loss line, even when
    // packets were swapped or repeated.
    if (GetParam().lossLine.empty())
        EXPECT_EQ(err.find("rtp lost"), std::string::npos) << err;
    else
        EXPECT_NE(err.find(GetParam().lossLine), std::string::npos) << err;
}

// The numbers from one to the other, both included, going through the 16-bit wrap: run(65534, 1)
// gives 65534, 65535, 0, 1.
std::vector<uint16_t> run(uint16_t from, uint16_t to) {
    std::vector<uint16_t> v;
    // The cast is needed because to + 1 is computed as an int. For to = 65535 that is 65536, which
    // a 16-bit s never reaches, and the loop would not end; the cast makes it 0.
    for (uint16_t s = from; s != static_cast<uint16_t>(to + 1); ++s) v.push_back(s);
    return v;
}

std::vector<uint16_t> join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// After 5, the packets 7 to 15 are nine in waiting and stay held back. With 16 there are ten,
// eleven numbers on from 5, and the missing 6 is given up. The loss line names the last number
// handled, the one missing and the first one at hand: 5, 6, have-7. Across the wrap the same
// distance is reached from 65535 to 10.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PacketOrder,
    testing::Values(OrderCase{"AcrossTheWrap", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}, ""},
                    OrderCase{"Swapped", {5, 7, 6}, {5, 6, 7}, ""},
                    OrderCase{"DuplicatesDropped", {5, 7, 6, 6, 7, 5}, {5, 6, 7}, ""},
                    OrderCase{"OlderThanHandledDropped", {5, 6, 4, 3}, {5, 6}, ""},
                    OrderCase{"GapWaitsForTheWindow", join({5}, run(7, 15)), {5}, ""},
                    OrderCase{"GapDeclaredLostAtEleven", join({5}, run(7, 16)), join({5}, run(7, 16)),
                              "rtp lost 5, 6, have-7\n"},
                    OrderCase{"GapAcrossTheWrap", join({65535}, run(1, 10)), join({65535}, run(1, 10)),
                              "rtp lost 65535, 0, have-1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParserFixture, LossDropsTheUnitInAssemblyRatherThanJoiningHalves) {
    setParameterSets();
    const Bytes unit = [] {
        // One header byte of an IDR slice and 3000 bytes of body. The header byte travels in the
        // FU-A headers, so 1000 bytes per fragment give exactly three packets.
        Bytes u{0x65};
        for (int i = 0; i < 3000; ++i) u.push_back(static_cast<uint8_t>(i));
        return u;
    }();
    QNTest::RtpPacketiser p(kH264, kSsrc, 100);
    p.fuA(unit, 5000, true, 1000);  // packets 100, 101, 102
    // These ten units take the sequence numbers 103 to 112. That many are needed: the fragment 102
    // and the slices up to 111 make ten packets waiting behind the missing 101, at which point the
    // gap is declared lost and the queue is worked off.
    for (uint16_t id = 1; id <= 10; ++id) p.nal(slice(id), 9000u + id, true);
    p.packets.erase(p.packets.begin() + 1);  // the middle fragment is lost
    testing::internal::CaptureStderr();
    for (const auto& packet : p.packets) EXPECT_EQ(send(packet), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rtp lost 100, 101, have-102"), std::string::npos);
    // The slices behind the gap must all survive. If the first and last fragments were joined, an
    // eleventh sample would show up in front of them.
    EXPECT_EQ(sliceIds(), run(1, 10)) << "the unit with a hole must not come out";
}

// FU-A: the rebuilt NAL header keeps the indicator's F and NRI bits and the FU header's type.
TEST_F(ParserFixture, FuAHeaderTakesFAndNriFromTheIndicator) {
    setParameterSets();
    uint16_t seq = 1;
    // The start bit is set in each of these, with the types 1, 5 and 6. The indicators all have
    // type 28 (FU-A) and vary the upper three bits: NRI 0 to 3 with F clear, then F set with NRI 0
    // and 3.
    for (uint8_t fuHeader : {0x81, 0x85, 0x86}) {
        for (uint8_t indicator : {0x1c, 0x3c, 0x5c, 0x7c, 0x9c, 0xfc}) {
            // Cleared in each round so that index 0 is the unit just sent. The sequence number
            // must run on, since the parser stays the same and would drop repeated numbers.
            collector_->samples.clear();
            ASSERT_EQ(sendPayload(seq++, {indicator, static_cast<uint8_t>(fuHeader), 0x88, 0x84}), 0);
            // Clears the start bit, keeps the type and sets the end bit: 0x85 becomes 0x45. No
            // marker is sent, so it is the end bit that completes the unit.
            ASSERT_EQ(sendPayload(seq++, {indicator, static_cast<uint8_t>((fuHeader & 0x1f) | 0x40), 0x21}),
                      0);
            ASSERT_EQ(samples().size(), 1u);
            // For example, indicator 0x5c gives 0x40 and FU header 0x85 gives 5, so the unit
            // begins with 0x45. The two FU-A bytes themselves must not appear in the sample.
            const Bytes expected{static_cast<uint8_t>((indicator & 0xe0) | (fuHeader & 0x1f)), 0x88, 0x84,
                                 0x21};
            EXPECT_EQ(QNTest::sampleBytes(samples()[0]), expected)
                << std::hex << "indicator " << int{indicator} << " FU header " << int{fuHeader};
        }
    }
}

TEST(RtpParser, FragmentedSpsIsAParameterSetNotAPicture) {
    auto collector = std::make_shared<QNTest::SampleCollector>();
    // No setSpsPps here: the media type has to come from the parameter sets in the stream.
    RTPParser parser(collector, 0, kH264, 90000);
    const Bytes sps = QNTest::makeSps(100, 80, 45);
    QNTest::RtpPacketiser p(kH264, kSsrc);
    p.fuA(sps, 1, false, 4);  // FU header 0x87 on the start fragment
    p.nal(QNTest::makePps(), 1, false);
    p.nal({0x65, 0x88, 0x80}, 1, true);
    for (const auto& packet : p.packets) ASSERT_EQ(parser.parsePacket(packet.data(), packet.size()), 0);
    ASSERT_TRUE(parser.getMediaType());
    // The stored set has to match the original byte for byte, including the NAL header rebuilt
    // from the fragments. The width follows from 80 macroblocks of 16 pixels.
    EXPECT_EQ(parser.getMediaType()->getH264()->sprop1, sps);
    EXPECT_EQ(parser.getMediaType()->getWidth(), 1280);
    // Five or more packets went in, but the parameter sets feed the media type and leave the IDR
    // slice as the one sample.
    ASSERT_EQ(collector->samples.size(), 1u);
    EXPECT_EQ(collector->samples[0]->getData()[0], 0x65);
}

TEST_F(ParserFixture, FuAUnitsEndAtTheEndBitOrTheMarker) {
    setParameterSets();
    // End bit without the marker.
    sendPayload(1, {0x7c, 0x85, 1});
    sendPayload(2, {0x7c, 0x05, 2});
    // 0x45 has the end bit and type 5. The rebuilt header is 0x65: 0x60 from the indicator 0x7c
    // and 5 from the FU header.
    sendPayload(3, {0x7c, 0x45, 3}, false);
    ASSERT_EQ(samples().size(), 1u);
    EXPECT_EQ(QNTest::sampleBytes(samples()[0]), (Bytes{0x65, 1, 2, 3}));
    // The marker without the end bit.
    sendPayload(4, {0x5c, 0x81, 4}, false, 2000);
    // FU header 0x01 has neither start nor end bit, so the marker alone closes this unit.
    sendPayload(5, {0x5c, 0x01, 5}, true, 2000);
    ASSERT_EQ(samples().size(), 2u);
    EXPECT_EQ(QNTest::sampleBytes(samples()[1]), (Bytes{0x41, 4, 5}));
    // A start with the held unit's timestamp continues it; one with another timestamp starts anew.
    sendPayload(6, {0x5c, 0x81, 6}, false, 3000);
    sendPayload(7, {0x5c, 0x81, 7}, false, 3000);
    // The unit with the bytes 6 and 7 had neither an end bit nor a marker, so this start at
    // another timestamp discards it. The next sample holds 8 and 9 and nothing of the old unit.
    sendPayload(8, {0x5c, 0x81, 8}, false, 4000);
    sendPayload(9, {0x5c, 0x41, 9}, false, 4000);
    ASSERT_EQ(samples().size(), 3u);
    EXPECT_EQ(QNTest::sampleBytes(samples()[2]), (Bytes{0x41, 8, 9}));
    sendPayload(10, {0x5c, 0x81, 10}, false, 5000);
    // Two starts at one timestamp again, but now followed by an end, so the continuation becomes
    // visible: the body of the second start is appended and its header does not begin a new unit.
    sendPayload(11, {0x5c, 0x81, 11}, false, 5000);
    sendPayload(12, {0x5c, 0x41, 12}, false, 5000);
    ASSERT_EQ(samples().size(), 4u);
    EXPECT_EQ(QNTest::sampleBytes(samples()[3]), (Bytes{0x41, 10, 11, 12}));
}

TEST_F(ParserFixture, StrayFragmentRenewsTheMediaType) {
    setParameterSets();
    sendPayload(1, slice(1), true);
    // Kept as an address to tell objects apart. After the stray fragment the next sample must
    // carry a different media type object with equal contents, so the parser made it anew from the
    // parameter sets it had, without being given them again.
    const QNLib::MediaType* before = samples()[0]->getMediaType().get();
    sendPayload(2, {0x7c, 0x05, 2}, false, 2000);  // a continuation without its start
    sendPayload(3, slice(3), true);
    ASSERT_EQ(sliceIds(), (std::vector<uint16_t>{1, 3}));
    EXPECT_NE(samples()[1]->getMediaType().get(), before);
    EXPECT_TRUE(samples()[1]->getMediaType()->equals(*samples()[0]->getMediaType()));
}

TEST(RtpParser, ParameterSetsInOneStapAStartTheStream) {
    auto collector = std::make_shared<QNTest::SampleCollector>();
    RTPParser parser(collector, 0, kH264, 90000);
    QNTest::RtpPacketiser p(kH264, kSsrc);
    p.nal({0x41, 0x9a, 0, 1}, 1, true);  // before any parameter set: discarded
    p.stapA({QNTest::makeSps(77, 120, 68), QNTest::makePps()}, 2, false);
    Bytes idr{0x65, 0x88};
    // Fills only the bytes added, so the two at the front stay. The 4999 bytes after the NAL
    // header make five fragments of at most 1200.
    idr.resize(5000, 0x5a);
    p.fuA(idr, 2, true, 1200);
    // The clock is read before and after the packets go in. The first sample is stamped on
    // arrival, so its time must lie between the two readings.
    const double before = QNLib::Util::Time::now().toReftime();
    for (const auto& packet : p.packets) ASSERT_EQ(parser.parsePacket(packet.data(), packet.size()), 0);
    const double after = QNLib::Util::Time::now().toReftime();
    ASSERT_EQ(collector->samples.size(), 1u);
    const auto& sample = collector->samples[0];
    EXPECT_EQ(QNTest::sampleBytes(sample), idr);
    EXPECT_TRUE(sample->isKeyFrame());
    // The slice discarded before the parameter sets does not use up a sample number.
    EXPECT_EQ(sample->getSequence(), 0u);
    EXPECT_EQ(sample->getWidth(), 1920);
    // 68 macroblock rows of 16 lines are 1088, the coded height; this parameter set is not
    // expected to crop to 1080.
    EXPECT_EQ(sample->getHeight(), 1088);
    EXPECT_GE(sample->getTime(), before);
    EXPECT_LE(sample->getTime(), after);
}

// Pictures and sound that arrive in one burst keep the spacing of their RTP timestamps; units
// of one picture share its time. The first sample is stamped with its arrival.
TEST_F(ParserFixture, SampleTimesFollowTheRtpTimestamps) {
    setParameterSets();
    const double before = QNLib::Util::Time::now().toReftime();
    uint16_t seq = 1;
    // Five pictures of two slices each, 3600 ticks or 0.04 s apart, with an audio packet after
    // each one, 160 ticks or 0.02 s apart at mu-law's 8000 per second. Audio has its own sequence
    // numbers and timestamp origin, which must not disturb those of the video.
    for (uint32_t k = 0; k < 5; ++k) {
        ASSERT_EQ(sendPayload(seq++, slice(static_cast<uint16_t>(2 * k)), false, 7000 + 3600 * k), 0);
        ASSERT_EQ(sendPayload(seq++, slice(static_cast<uint16_t>(2 * k + 1)), true, 7000 + 3600 * k), 0);
        ASSERT_EQ(sendPayload(static_cast<uint16_t>(500 + k), {1, 2, 3}, false, 90 + 160 * k, {}, 0, 0xa0d10),
                  0);
    }
    const double after = QNLib::Util::Time::now().toReftime();
    std::vector<double> video, audio;
    for (const auto& sample : samples())
        (sample->sampleType() == QNLib::stAudio ? audio : video).push_back(sample->getTime());
    ASSERT_EQ(video.size(), 10u);
    ASSERT_EQ(audio.size(), 5u);
    EXPECT_GE(video[0], before);
    EXPECT_LE(video[0], after);
    // The allowed shortfall of one step, widened a little for rounding of doubles.
    const double slew = QNLib::Util::StreamClock::kSlewSeconds + 1e-6;
    for (size_t k = 1; k < 5; ++k) {
        // Compared exactly, not within a tolerance: both slices of a picture must get the very
        // same time.
        EXPECT_EQ(video[2 * k], video[2 * k + 1]) << k;
        // Centre and tolerance together accept a step from 0.04 s less the slew up to 0.04 s, with
        // about a microsecond to spare. A step may be shortened by the clock's correction but must
        // not be lengthened. The audio line does the same around 0.02 s.
        EXPECT_NEAR(video[2 * k] - video[2 * k - 2], 0.04 - slew / 2, slew / 2 + 1e-6) << k;
        EXPECT_NEAR(audio[k] - audio[k - 1], 0.02 - slew / 2, slew / 2 + 1e-6) << k;
    }
}

TEST_F(ParserFixture, SetSpsPpsKeepsTheMediaTypeOnFailureOrSameSets) {
    setParameterSets();
    const QNLib::MediaType* current = parser_.getMediaType().get();
    EXPECT_EQ(parser_.setSpsPps(QNTest::makeSps(66, 20, 15), QNTest::makePps()), 0);
    EXPECT_EQ(parser_.getMediaType().get(), current) << "the same sets change nothing";
    // The first call fails on a parameter set of two bytes, the second on a picture 1100
    // macroblocks, or 17600 pixels, wide. Both must return a negative value and leave the media
    // type object in place.
    EXPECT_LT(parser_.setSpsPps(Bytes{0x67, 0x42}, QNTest::makePps()), 0);
    EXPECT_LT(parser_.setSpsPps(QNTest::makeSps(66, 1100, 15), QNTest::makePps()), 0);
    EXPECT_EQ(parser_.getMediaType().get(), current);
    parser_.resetMediaType();
    sendPayload(1, slice(1), true);
    EXPECT_TRUE(samples().empty()) << "no media type, no sample";
}

// The optional header parts: CSRC list and extension are skipped, the padding dropped.
struct HeaderCase {
    const char* name;
    // In the order CSRC count, extension words, padding bytes. An extension of 0 words still has
    // its four-byte header, unlike -1, which means no extension at all.
    QNTest::RtpHeaderOptions options;
};

class HeaderLayout : public ParserFixture, public testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderLayout, PayloadStartsAfterCsrcsAndExtensionAndEndsBeforePadding) {
    setParameterSets();
    const Bytes nal = slice(77);
    EXPECT_EQ(sendPayload(1, nal, true, 1000, GetParam().options), 0);
    const Bytes audio{0xff, 0x7f, 0x00, 0x80, 0x11};
    // The same layout is used for an audio packet, payload type 0 with an SSRC of its own, because
    // its payload must be cut out just as exactly.
    EXPECT_EQ(sendPayload(2, audio, false, 1000, GetParam().options, 0, 0x5eed), 0);
    ASSERT_EQ(samples().size(), 2u);
    EXPECT_EQ(QNTest::sampleBytes(samples()[0]), nal);
    EXPECT_EQ(samples()[1]->sampleType(), QNLib::stAudio);
    EXPECT_EQ(QNTest::sampleBytes(samples()[1]), audio);
}

// In the case with everything, 12 bytes of fixed header, 60 of CSRCs and 4 + 8 of extension put
// the payload at byte 84, and the last 7 bytes of the packet are padding.
INSTANTIATE_TEST_SUITE_P(Headers, HeaderLayout,
                         testing::Values(HeaderCase{"Plain", {}}, HeaderCase{"TwoCsrcs", {2, -1, 0}},
                                         HeaderCase{"EmptyExtension", {0, 0, 0}},
                                         HeaderCase{"Extension", {0, 3, 0}},
                                         HeaderCase{"Padding", {0, -1, 4}},
                                         HeaderCase{"OnePaddingByte", {0, -1, 1}},
                                         HeaderCase{"Everything", {15, 2, 7}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParserFixture, RefusesMalformedPacketsAndGoesOn) {
    setParameterSets();
    QNTest::LogCapture log;
    // Sixteen bytes: 12 of header and the slice 41 9a 00 01. Several cases below depend on these
    // values.
    Bytes good = makeRtpPacket(kH264, true, 1, 1, kSsrc, slice(1));
    // Works on a copy, so each case starts from the intact packet.
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct BadCase {
        const char* name;
        Bytes packet;
        int result;
    };
    // The arithmetic behind the cases: two CSRCs would need 20 bytes of the 16. With the extension
    // bit set, the slice is read as the extension header, its length 00 01 asks for four more
    // bytes, and again 20 are needed.
    const BadCase cases[] = {
        {"Empty", {}, RTPParser::kShortPacket},
        {"UnderTwelveBytes", Bytes(good.begin(), good.begin() + 11), RTPParser::kShortPacket},
        {"VersionOne", with(0, 0x40), RTPParser::kNotVersion2},
        {"CsrcsPastTheEnd", with(0, 0x82), RTPParser::kHeaderPastEnd},
        {"ExtensionPastTheEnd", with(0, 0x90), RTPParser::kHeaderPastEnd},  // its length word reads 1
        {"ExtensionHeaderCut",
         [] {
             // Two bytes of payload are too few for the four-byte extension header that the flag
             // announces.
             Bytes b = makeRtpPacket(kH264, true, 1, 1, kSsrc, {0x41, 0x9a});
             b[0] |= 0x10;
             return b;
         }(),
         RTPParser::kHeaderPastEnd},
        {"ExtensionWordsCut",
         [] {
             // Complete, this packet has 12 + 4 + 4 bytes; the cut leaves half of the one
             // extension word.
             Bytes b = makeRtpPacket(kH264, true, 1, 1, kSsrc, {}, {0, 1, 0});
             b.resize(b.size() - 2);
             return b;
         }(),
         RTPParser::kHeaderPastEnd},
        {"PaddingCountZero",
         [] {
             // slice(256) ends in a zero byte, which the padding flag turns into the padding
             // count. The count includes itself, so 0 is not a valid value.
             Bytes b = makeRtpPacket(kH264, true, 1, 1, kSsrc, slice(256));
             b[0] |= 0x20;
             return b;
         }(),
         RTPParser::kHeaderPastEnd},
        {"PaddingPastTheEnd",
         [&] {
             // 0xa0 is version 2 with the padding flag. The count of 200 is far more than the four
             // bytes behind the header.
             Bytes b = with(0, 0xa0);
             b.back() = 200;
             return b;
         }(),
         RTPParser::kHeaderPastEnd},
    };
    for (const auto& c : cases) EXPECT_EQ(send(c.packet), c.result) << c.name;

    // Payloads too short for their own headers: dropped, the stream goes on.
    uint16_t seq = 10;
    EXPECT_EQ(sendPayload(seq++, {}, true), 0);
    EXPECT_EQ(sendPayload(seq++, {0x7c}, true), 0);                                // FU-A without FU header
    EXPECT_EQ(sendPayload(seq++, {0x78, 0x00, 0x00, 0x00, 0x04, 0x41, 0x9a}), 0);  // STAP-A size 0
    // The first size is 4 and takes 41 9a 00 09, which is a whole unit. The next size is 0x50, or
    // 80, with one byte left, so the packet ends there and the unit already read is kept.
    EXPECT_EQ(sendPayload(seq++, {0x78, 0x00, 0x04, 0x41, 0x9a, 0x00, 0x09, 0x00, 0x50, 0x41}), 0);
    EXPECT_EQ(sendPayload(seq++, {0x78, 0x00}), 0);  // STAP-A cut in a size
    // The RTP payload format gives 25 to 27 and 29 to other packet kinds, and 0, 30 and 31 to
    // none. The result stays 0 for all seven, as for a payload that is dropped.
    for (uint8_t type : {0, 25, 26, 27, 29, 30, 31}) EXPECT_EQ(sendPayload(seq++, {type, 1, 2}), 0);
    EXPECT_EQ(sendPayload(seq++, slice(99), true), 0);
    // Only the STAP-A's good unit before the size past the end, then the slice.
    ASSERT_EQ(samples().size(), 2u);
    EXPECT_EQ(QNTest::sampleBytes(samples()[0]), (Bytes{0x41, 0x9a, 0x00, 0x09}));
    EXPECT_EQ(sliceIds().back(), 99);
    // The first of the kind is logged; the others wait for the once-a-minute count.
    EXPECT_EQ(log.count("unexpected h264 NAL type"), 1u);
}

TEST_F(ParserFixture, AUnitAboveTheBoundIsDroppedWithOneLineAndTheNextComesThrough) {
    setParameterSets();
    QNTest::LogCapture log;
    QNTest::RtpPacketiser p(kH264, kSsrc);
    Bytes big{0x65};
    // One MiB over the bound, so that the limit is crossed while fragments are still arriving.
    // Those that follow must neither add a second log line nor be taken as a new unit.
    big.resize(RTPParser::kMaxUnitBytes + 1024 * 1024, 0x33);
    p.fuA(big, 10, true, 60000);
    Bytes large{0x65};
    large.resize(7 * 1024 * 1024, 0x44);  // a 4K key frame's size: above a 256 KiB bound
    p.fuA(large, 20, true, 60000);
    p.nal(slice(5), 30, true);
    for (const auto& packet : p.packets) ASSERT_EQ(send(packet), 0);
    ASSERT_EQ(samples().size(), 2u);
    // The unit after the oversized one has to be complete, which shows that dropping did not leave
    // the assembly in a bad state.
    EXPECT_EQ(QNTest::sampleBytes(samples()[0]), large);
    EXPECT_EQ(sliceIds().back(), 5);
    EXPECT_EQ(log.count("assembly bound"), 1u);
}

TEST_F(ParserFixture, LearnsOneVideoAndOneAudioSsrcForGood) {
    setParameterSets();
    EXPECT_EQ(sendPayload(1, slice(1), true), 0);
    // For video, a foreign SSRC is reported by its own result code. Foreign audio, further down,
    // is ignored with 0.
    EXPECT_EQ(sendPayload(2, slice(2), true, 1000, {}, kH264, 0x99), RTPParser::kOtherSsrc);
    // A picture that fails resets the parser fully; the SSRC stays.
    EXPECT_EQ(sendPayload(3, {0xc8, 0x00}, true), 0);
    // The same foreign SSRC is refused again, so the reset caused by the failed unit before it did
    // not reopen the learning.
    EXPECT_EQ(sendPayload(4, slice(4), true, 1000, {}, kH264, 0x99), RTPParser::kOtherSsrc);
    EXPECT_EQ(sendPayload(100, {1, 2, 3}, false, 1, {}, 0, 0xa0d10), 0);
    EXPECT_EQ(sendPayload(101, {4, 5, 6}, false, 1, {}, 0, 0xa0d11), 0);  // another audio source: ignored
    EXPECT_EQ(sendPayload(102, {7, 8, 9}, false, 1, {}, 0, 0), 0);        // SSRC 0 is no audio
    EXPECT_EQ(sendPayload(103, {7}, false, 1, {}, 33, kSsrc), 0);         // another payload type: ignored
    // An RTCP sender report on the same port.
    EXPECT_EQ(send({0x80, 200, 0x00, 0x06, 0x12, 0x34, 0xab, 0xcd, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
    // The report's second byte, 200, read as RTP is the marker with payload type 72, which is
    // neither the video's nor the audio's. So two samples remain: the first slice and the first
    // audio packet.
    ASSERT_EQ(samples().size(), 2u);
    EXPECT_EQ(QNTest::sampleBytes(samples()[0]), slice(1));
    EXPECT_EQ(samples()[1]->sampleType(), QNLib::stAudio);
    EXPECT_EQ(QNTest::sampleBytes(samples()[1]), (Bytes{1, 2, 3}));
}

// JPEG pictures through RFC 2435 and back, compared pixel for pixel with the original's decode.
Bytes decodeRgb(const uint8_t* jpeg, size_t size, int& width, int& height) {
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colorspace = 0;
    Bytes rgb;
    // An empty result stands for a failed decode, of the header or of the pixels. The width and
    // height are set from the header.
    if (tjDecompressHeader3(handle, jpeg, size, &width, &height, &subsampling, &colorspace) == 0) {
        rgb.resize(static_cast<size_t>(width * height * 3));
        // A pitch of 0 means rows without gaps, width * 3 bytes each, which matches the size of
        // the buffer.
        if (tjDecompress2(handle, jpeg, size, rgb.data(), width, 0, height, TJPF_RGB, 0) != 0) rgb.clear();
    }
    tjDestroy(handle);
    return rgb;
}

Bytes turboJpeg(int quality, int subsampling, int width, int height) {
    // A gradient with a different slope in each channel: the pixel at x = 1, y = 2 is 7, 6, 5.
    // Values above 255 wrap through the cast, which gives the picture edges as well as smooth
    // areas.
    std::vector<unsigned char> rgb(static_cast<size_t>(width * height * 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[static_cast<size_t>((y * width + x) * 3 + c)] =
                    static_cast<unsigned char>(x * (c + 1) + y * (3 - c));
    tjhandle handle = tjInitCompress();
    // With a null pointer and size 0 TurboJPEG allocates the output itself, so it has to be
    // released with tjFree after the bytes have been copied. A failed compression returns an empty
    // vector.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    Bytes jpeg;
    if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling, quality, 0) ==
        0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

Bytes ffmpegJpeg(const std::string& pixelFormat, bool slices) {
    QNTest::TempDir dir;
    // RFC 2435 packets carry no Huffman tables and the receiver puts in the standard ones. The
    // encoder must therefore use its default tables; optimised ones would make the scan
    // undecodable after the trip.
    std::vector<std::string> args{"-f",        "lavfi",   "-i",       "testsrc2=size=320x240",
                                  "-frames:v", "1",       "-c:v",     "mjpeg",
                                  "-huffman",  "default", "-pix_fmt", pixelFormat};
    // Several slices make the encoder write restart markers, which is what turns type 1 into 65.
    if (slices) args.insert(args.end(), {"-threads", "4", "-slices", "4"});
    return QNTest::makeWithFfmpeg(args, dir.path() / "picture.jpg");
}

struct JpegCase {
    const char* name;
    // A plain function pointer, so the picture is made when the test runs and not while the cases
    // are registered.
    Bytes (*make)();
    int expectedType;
    size_t tableBytes;
    QNTest::JpegSendOptions options;
};

class JpegRoundTrip : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegRoundTrip, DecodesToTheOriginalsPixels) {
    const Bytes original = GetParam().make();
    ASSERT_FALSE(original.empty());
    QNTest::RtpJpegPicture picture;
    ASSERT_TRUE(QNTest::dissectJpeg(original, picture));
    ASSERT_EQ(picture.type, GetParam().expectedType);
    ASSERT_EQ(picture.tables.size(), GetParam().tableBytes);

    auto collector = std::make_shared<QNTest::SampleCollector>();
    RTPParser parser(collector, 0, kJpeg, 90000);
    QNTest::RtpPacketiser p(kJpeg, kSsrc);
    // The picture goes through twice, 3600 ticks apart, so that the second has to come out right
    // with the state left by the first.
    p.jpeg(picture, 1000, GetParam().options);
    p.jpeg(picture, 4600, GetParam().options);
    ASSERT_GT(p.packets.size(), 4u);
    for (const auto& packet : p.packets) ASSERT_EQ(parser.parsePacket(packet.data(), packet.size()), 0);
    ASSERT_EQ(collector->samples.size(), 2u);

    int width = 0;
    int height = 0;
    const Bytes expected = decodeRgb(original.data(), original.size(), width, height);
    for (const auto& sample : collector->samples) {
        EXPECT_EQ(sample->sampleType(), QNLib::stJPEG);
        EXPECT_EQ(sample->getWidth(), picture.width);
        EXPECT_EQ(sample->getHeight(), picture.height);
        const Bytes bytes = QNTest::sampleBytes(sample);
        ASSERT_GE(bytes.size(), 4u);
        // If the parser added an end marker to a scan that already had one, FF D9 would also stand
        // in the two bytes before the last two.
        EXPECT_FALSE(bytes[bytes.size() - 4] == 0xff && bytes[bytes.size() - 3] == 0xd9)
            << "one end marker only";
        int w = 0;
        int h = 0;
        // The comparison can be exact although JPEG is lossy: the entropy-coded data is carried
        // unchanged, so with the same tables the decoder gets the same coefficients.
        EXPECT_EQ(decodeRgb(bytes.data(), bytes.size(), w, h), expected);
    }
}

// For q below 128 the receiver derives the tables from q, so q must equal the quality the picture
// was encoded with, 75 or 30 here. With q 255 and a table length of 0, the picture is encoded at
// quality 99 and the parser has to fill in matching tables by itself. Pictures from ffmpeg use one
// table of 64 bytes for all components, those from TurboJPEG two.
INSTANTIATE_TEST_SUITE_P(Pictures, JpegRoundTrip,
                         testing::Values(JpegCase{"ComputedTables420",
                                                  [] { return turboJpeg(75, TJSAMP_420, 320, 240); },
                                                  1,
                                                  128,
                                                  {75, true, false, 1000}},
                                         JpegCase{"ComputedTables422",
                                                  [] { return turboJpeg(30, TJSAMP_422, 320, 240); },
                                                  0,
                                                  128,
                                                  {30, true, false, 1000}},
                                         JpegCase{"ZeroTableLength",
                                                  [] { return turboJpeg(99, TJSAMP_420, 160, 120); },
                                                  1,
                                                  128,
                                                  {255, false, false, 700}},
                                         JpegCase{"TwoTablesInBand",
                                                  [] { return turboJpeg(60, TJSAMP_420, 320, 240); },
                                                  1,
                                                  128,
                                                  {255, true, false, 1000}},
                                         JpegCase{"OneTableInBand",
                                                  [] { return ffmpegJpeg("yuvj420p", false); },
                                                  1,
                                                  64,
                                                  {255, true, false, 1000}},
                                         JpegCase{"RestartMarkers420",
                                                  [] { return ffmpegJpeg("yuvj420p", true); },
                                                  65,
                                                  64,
                                                  {255, true, false, 900}},
                                         JpegCase{"EndMarkerKeptBySender",
                                                  [] { return turboJpeg(75, TJSAMP_420, 320, 240); },
                                                  1,
                                                  128,
                                                  {255, true, true, 1000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bad RFC 2435 pictures: the first packet is changed at a payload offset; the picture is dropped
// and the next good picture comes through.
struct BadJpegCase {
    const char* name;
    size_t at;  // offset in the payload of the first packet
    uint8_t value;
    size_t cutTo;  // when non-zero: the first packet's payload cut to this many bytes
};

class BadJpeg : public testing::TestWithParam<BadJpegCase> {};

TEST_P(BadJpeg, DropsThePictureAndGoesOn) {
    const Bytes original = turboJpeg(60, TJSAMP_420, 160, 120);
    QNTest::RtpJpegPicture picture;
    ASSERT_TRUE(QNTest::dissectJpeg(original, picture));
    auto collector = std::make_shared<QNTest::SampleCollector>();
    RTPParser parser(collector, 0, kJpeg, 90000);
    QNTest::RtpPacketiser p(kJpeg, kSsrc);
    p.jpeg(picture, 1000, {255, true, false, 600});
    // The number of packets in the broken picture. The check at the end wants more than one, so
    // that intact packets follow the damaged one and must be dropped along with it.
    const size_t firstOfGood = p.packets.size();
    p.jpeg(picture, 4600, {255, true, false, 600});
    Bytes& first = p.packets[0];
    // The 12 is the length of the plain RTP header; the cut comes before the write because the
    // offset is checked against the shortened packet.
    if (GetParam().cutTo) first.resize(12 + GetParam().cutTo);
    // The test keeps the write inside the packet: offset 99 does nothing when the payload is cut
    // to 10 or 7 bytes. Cut to 112 bytes, it falls within the table data.
    if (GetParam().at < first.size() - 12) first[12 + GetParam().at] = GetParam().value;
    for (const auto& packet : p.packets) ASSERT_EQ(parser.parsePacket(packet.data(), packet.size()), 0);
    ASSERT_EQ(collector->samples.size(), 1u);
    EXPECT_GT(firstOfGood, 1u);
}

// Payload offsets: 4 is the type, 6 and 7 width and height in units of 8 pixels, 9 the table
// precision, 10 and 11 the table length. Writing 1 at 10 turns 00 80 into 01 80, or 384 bytes. A
// cut to 112 leaves 100 of the 128 table bytes behind 8 bytes of main header and 4 of table
// header. A cut to 8 leaves type 65 without its restart header.
INSTANTIATE_TEST_SUITE_P(
    Pictures, BadJpeg,
    testing::Values(BadJpegCase{"UnknownType", 4, 2, 0}, BadJpegCase{"TypeAbove65", 4, 66, 0},
                    BadJpegCase{"RestartTypeWithoutRestartHeader", 4, 65, 8},
                    BadJpegCase{"ZeroWidth", 6, 0, 0}, BadJpegCase{"ZeroHeight", 7, 0, 0},
                    BadJpegCase{"TableLength32", 11, 32, 0}, BadJpegCase{"TableLength192", 11, 192, 0},
                    BadJpegCase{"TableLength384", 10, 1, 0}, BadJpegCase{"SixteenBitPrecision", 9, 0x01, 0},
                    BadJpegCase{"TablesPastTheEnd", 99, 0, 12 + 100},
                    BadJpegCase{"TableHeaderCut", 99, 0, 10},
                    BadJpegCase{"OnlyPartOfTheMainHeader", 99, 0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

class JpegStream : public ParserFixture {
protected:
    JpegStream() : ParserFixture(kJpeg) {}
    // When dissecting fails here, GoogleTest does not run the test body, so the tests can rely on
    // a filled picture.
    void SetUp() override { ASSERT_TRUE(QNTest::dissectJpeg(turboJpeg(60, TJSAMP_420, 320, 240), picture_)); }
    QNTest::RtpJpegPicture picture_;
};

TEST_F(JpegStream, BrokenOffsetChainDropsThePictureWithOneLine) {
    QNTest::LogCapture log;
    QNTest::RtpPacketiser p(kJpeg, kSsrc);
    p.jpeg(picture_, 1000, {255, true, false, 500});
    const size_t perPicture = p.packets.size();
    // Makes sure that at least three packets of the first picture follow the damaged second one.
    // They are dropped too, yet must not add log lines.
    ASSERT_GE(perPicture, 5u);
    p.jpeg(picture_, 4600, {255, true, false, 500});
    // The second packet of the first picture comes with a wrong offset: the rest of it is dropped.
    p.packets[1][15] ^= 0x10;
    // Byte 15 of a packet is the low byte of the 24-bit fragment offset, three bytes into the JPEG
    // header. The flipped bit moves the offset by 16, so it no longer matches the bytes received
    // so far.
    for (const auto& packet : p.packets) ASSERT_EQ(send(packet), 0);
    EXPECT_EQ(samples().size(), 1u);
    EXPECT_EQ(log.count("offset does not follow"), 1u);
}

TEST_F(JpegStream, ExtensionOrPaddingSkipsThePacket) {
    for (const QNTest::RtpHeaderOptions& options :
         {QNTest::RtpHeaderOptions{0, 1, 0}, QNTest::RtpHeaderOptions{0, -1, 4}}) {
        collector_->samples.clear();
        // Both rounds run through the same parser, so the second has to start at higher sequence
        // numbers; starting at 100 again, its packets would be dropped as already handled.
        QNTest::RtpPacketiser p(kJpeg, kSsrc, options.extensionWords >= 0 ? 100 : 200);
        p.jpeg(picture_, 1000, {255, true, false, 500});
        p.jpeg(picture_, 4600, {255, true, false, 500});
        // Rebuild the first packet with the header part: the picture's chain then breaks.
        Bytes& first = p.packets[0];
        const Bytes payload(first.begin() + 12, first.end());
        // Keeps the sequence number, read from bytes 2 and 3, and the timestamp, so that the
        // packet differs from the original in the extension or padding alone.
        first = makeRtpPacket(kJpeg, false, static_cast<uint16_t>((first[2] << 8) | first[3]), 1000, kSsrc,
                              payload, options);
        for (const auto& packet : p.packets) ASSERT_EQ(send(packet), 0);
        EXPECT_EQ(samples().size(), 1u);
    }
}

TEST_F(JpegStream, ResetWhileTheQueueIsWorkedLeavesNoDanglingEntry) {
    QNTest::RtpPacketiser p(kJpeg, kSsrc, 100);
    p.jpeg(picture_, 1000, {255, true, false, 400});
    p.jpeg(picture_, 4600, {255, true, false, 400});
    const size_t perPicture = p.packets.size() / 2;
    // The indices 0 to 5 below must all belong to the first picture, so that the second one is
    // still whole when it arrives.
    ASSERT_GE(perPicture, 6u);
    // 100 handled, 102..105 queued behind the missing 101, then 101 with a broken offset: its
    // handling resets the parser and empties the queue in the middle of the work.
    p.packets[1][15] ^= 0x10;
    // Four packets wait when the missing one comes, fewer than the ten at which a gap is declared
    // lost. The queue is therefore emptied by the arrival and not by a loss.
    std::vector<size_t> order{0, 2, 3, 4, 5, 1};
    for (size_t i = 6; i < p.packets.size(); ++i) order.push_back(i);
    for (size_t i : order) ASSERT_EQ(send(p.packets[i]), 0);
    EXPECT_EQ(samples().size(), 1u) << "the second picture comes through";
}

// Pictures are put together in the storage their samples keep: one after a larger or a smaller
// one comes out whole, with its own size, and earlier samples keep their bytes.
TEST_F(JpegStream, PicturesOfChangingSizesComeOutWhole) {
    const Bytes large = turboJpeg(95, TJSAMP_420, 320, 240);
    const Bytes small = turboJpeg(20, TJSAMP_420, 96, 64);
    QNTest::RtpPacketiser p(kJpeg, kSsrc, 100);
    std::vector<QNTest::RtpJpegPicture> sent;
    uint32_t timestamp = 1000;
    // Covers a smaller picture after a larger one, two of equal size, and a larger one after a
    // smaller.
    for (const Bytes* jpeg : {&large, &small, &small, &large, &small}) {
        QNTest::RtpJpegPicture picture;
        ASSERT_TRUE(QNTest::dissectJpeg(*jpeg, picture));
        p.jpeg(picture, timestamp += 3600, {255, true, false, 700});
        sent.push_back(picture);
    }
    // All packets are sent before the first sample is examined. A later picture written over the
    // storage of an earlier sample would then show in the comparison.
    for (const auto& packet : p.packets) ASSERT_EQ(send(packet), 0);
    ASSERT_EQ(samples().size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes bytes = QNTest::sampleBytes(samples()[i]);
        EXPECT_EQ(samples()[i]->getWidth(), sent[i].width);
        EXPECT_EQ(samples()[i]->getHeight(), sent[i].height);
        const Bytes& original = sent[i].width == 320 ? large : small;
        int w = 0;
        int h = 0;
        int ow = 0;
        int oh = 0;
        const Bytes rgb = decodeRgb(bytes.data(), bytes.size(), w, h);
        // Two failed decodes would both be empty and compare equal, so that is ruled out first.
        ASSERT_FALSE(rgb.empty());
        EXPECT_EQ(rgb, decodeRgb(original.data(), original.size(), ow, oh));
        // The checksum a sample reports must match zlib's over exactly the bytes it holds, so a
        // wrong length would show here too.
        EXPECT_EQ(samples()[i]->getCrc32(),
                  static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))));
    }
}

}  // namespace

namespace {

// The SSRC given at construction (announced by SETUP or the SDP) is the stream's: a stranger's
// packets that come first are refused, not learned.
TEST(RtpParserSsrc, TheAnnouncedSsrcIsTakenOverTheFirstPackets) {
    auto collector = std::make_shared<QNTest::SampleCollector>();
    RTPParser parser(collector, kSsrc, kH264, 90000);
    ASSERT_EQ(parser.setSpsPps(QNTest::makeSps(66, 20, 15), QNTest::makePps()), 0);
    const Bytes stranger = makeRtpPacket(kH264, true, 500, 1000, kSsrc + 1, {0x41, 0x9a, 0, 1});
    EXPECT_EQ(parser.parsePacket(stranger.data(), stranger.size()), RTPParser::kOtherSsrc);
    // The own packets start at 1, far below the stranger's 500. Had the refused packet set the
    // sequence position, these would be older than it; three samples show that it did not.
    for (uint16_t seq = 1; seq <= 3; ++seq) {
        const Bytes own = makeRtpPacket(kH264, true, seq, 1000u * seq, kSsrc, {0x41, 0x9a, 0, 2});
        EXPECT_EQ(parser.parsePacket(own.data(), own.size()), RTPParser::kOk);
    }
    EXPECT_EQ(collector->samples.size(), 3u);

    // Announced after construction, before any packet: the same.
    auto later = std::make_shared<QNTest::SampleCollector>();
    RTPParser announced(later, 0, kH264, 90000);
    // No parameter sets are given to this parser: the SSRC is checked before they matter.
    announced.setSsrc(kSsrc);
    EXPECT_EQ(announced.parsePacket(stranger.data(), stranger.size()), RTPParser::kOtherSsrc);
}

// Garbage after PLAY: thousands of bad packets give one line of each kind, not one each.
TEST(RtpParserLog, BadPacketsAreLoggedOnceOfEachKind) {
    QNTest::LogCapture log;
    auto collector = std::make_shared<QNTest::SampleCollector>();
    RTPParser parser(collector, 0, kH264, 90000);
    for (int i = 0; i < 2000; ++i) {
        // Twelve bytes long, so it passes the length check and fails on the version, which is 0.
        // The other packet has version 2 but stops after four bytes.
        const Bytes notRtp = {0x00, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
        const Bytes shortPacket = {0x80, 0x60, 0, 1};
        parser.parsePacket(notRtp.data(), notRtp.size());
        parser.parsePacket(shortPacket.data(), shortPacket.size());
    }
    EXPECT_EQ(log.count("not an RTP version 2 packet"), 1u);
    EXPECT_EQ(log.count("RTP packet shorter than its header"), 1u);
    // Bounds the whole log, so a summary or a third kind of line for each packet would fail as
    // well.
    EXPECT_LE(log.lines().size(), 2u);
}

TEST(RtpLogThrottle, CountsWhatItHoldsBackAndTellsItOnceAMinute) {
    QNLib::Network::RTP::LogThrottle throttle;
    static const char kA[] = "a";
    static const char kB[] = "b";
    // Starts at -1 so that the 0 expected after the first call must have been written by it.
    int held = -1;
    EXPECT_TRUE(throttle.allow(kA, 100.0, held));
    EXPECT_EQ(held, 0);
    EXPECT_TRUE(throttle.allow(kB, 100.5, held));  // another kind has its own first line
    // Fifty calls from 101 to 150, all within a minute of the line at 100, are held back and
    // counted.
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(throttle.allow(kA, 101.0 + i, held));
    // Exactly 60 seconds after the last line is enough. The count of 50 is handed out with it and
    // starts again from zero.
    EXPECT_TRUE(throttle.allow(kA, 160.0, held));
    EXPECT_EQ(held, 50);
    // At 59.9 seconds after the line at 160 this one is still held back, and it is the single one
    // told at 220. The minute runs from the last line let through, not from the last attempt.
    EXPECT_FALSE(throttle.allow(kA, 219.9, held));
    EXPECT_TRUE(throttle.allow(kA, 220.0, held));
    EXPECT_EQ(held, 1);
}

}  // namespace
