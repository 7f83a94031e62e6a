// The candidate text: what generateSdp writes, byte for byte, and what ServerSDPParser makes of
// texts the other side (or whoever relays them) may send.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include "QNLib/Network/ICE/QNServerSDPParser.h"

namespace {

using namespace QNLib::Network::ICE;
using namespace std::string_literals;

uint32_t ipv4(const char* text) {
    return boost::asio::ip::make_address_v4(text).to_uint();
}

// Starts from 99, which is neither the 0 nor the -1 expected in these tests, so a parser that
// leaves the result unset is noticed.
std::vector<Candidate> read(const std::string& text, int expectedResult = 0) {
    int result = 99;
    ServerSDPParser parser(text, result);
    EXPECT_EQ(result, expectedResult);
    return parser.getCandidates();
}

TEST(IceSdpWriter, WritesTheViewerExampleByteForByte) {
    SdpInfo info;
    info.username = "Ab3dE6";
    info.password = "p4ssw0rdp4ssw0rdp4ssw0rdp4ssw0";
    info.hostAddresses = {ipv4("192.168.1.20"), ipv4("10.0.0.5")};
    info.basePort = 50000;
    info.reflexiveAddress = "203.0.113.7";
    info.reflexivePort = 61000;
    EXPECT_EQ(generateSdp(info),
              "v=0\r\n"
              "a=ice-ufrag:Ab3dE6\r\n"
              "a=ice-pwd:p4ssw0rdp4ssw0rdp4ssw0rdp4ssw0\r\n"
              "a=candidate:1 1 UDP 2130706175 192.168.1.20 50000 typ host\r\n"
              "a=candidate:2 1 UDP 2130705918 10.0.0.5 50000 typ host\r\n"
              "a=candidate:3 1 UDP 1694498815 203.0.113.7 61000 typ srflx raddr 0.0.0.0 rport 50000\r\n");
}

TEST(IceSdpWriter, WritesHeaderLinesAloneAndHostPrioritiesFallingBy257) {
    SdpInfo empty;
    empty.username = "u";
    empty.password = "p";
    EXPECT_EQ(generateSdp(empty), "v=0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n");

    // A copy of the header-only info with hosts but no reflexive address, which must leave the
    // srflx line out altogether.
    SdpInfo failedBinding = empty;
    failedBinding.hostAddresses = {ipv4("10.0.0.1"), ipv4("10.0.0.2"), ipv4("10.0.0.3")};
    failedBinding.basePort = 1;
    const std::string text = generateSdp(failedBinding);
    EXPECT_EQ(text.find("srflx"), std::string::npos);
    const auto candidates = read(text);
    ASSERT_EQ(candidates.size(), 3u);
    // Each further host is 257 lower: 2130706175 - 257 = 2130705918, and 2130705918 - 257 =
    // 2130705661.
    EXPECT_EQ(candidates[0].priority, 2130706175u);
    EXPECT_EQ(candidates[1].priority, 2130705918u);
    EXPECT_EQ(candidates[2].priority, 2130705661u);
    EXPECT_EQ(candidates[2].foundation, 3u);
}

TEST(IceSdpReader, ReadsBackWhatTheWriterWrote) {
    SdpInfo info;
    info.username = "frag01";
    info.password = "abcdefghijklmnopqrstuvwx";
    info.hostAddresses = {ipv4("192.168.7.3")};
    info.basePort = 40001;
    info.reflexiveAddress = "198.51.100.4";
    info.reflexivePort = 1025;
    // Starts at 1 so that the 0 below must come from the parser.
    int result = 1;
    ServerSDPParser parser(generateSdp(info), result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(parser.getUsername(), "frag01");
    EXPECT_EQ(parser.getPassword(), "abcdefghijklmnopqrstuvwx");
    const auto candidates = parser.getCandidates();
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].type, kCandidateHost);
    EXPECT_EQ(candidates[0].address, "192.168.7.3");
    EXPECT_EQ(candidates[0].port, 40001u);
    EXPECT_EQ(candidates[0].transport, "UDP");
    EXPECT_EQ(candidates[0].component, 1u);
    EXPECT_EQ(candidates[1].type, kCandidateServerReflexive);
    EXPECT_EQ(candidates[1].address, "198.51.100.4");
    EXPECT_EQ(candidates[1].relatedAddress, "0.0.0.0");
    EXPECT_EQ(candidates[1].relatedPort, 40001);
    // With a single host line, the reflexive one is second and takes foundation 2, not 3 as in the
    // writer's example.
    EXPECT_EQ(candidates[1].foundation, 2u);
}

// One candidate line and the fields expected from it. The defaults serve two ends: dropped lines
// give no fields to compare, and kept lines without related parts expect an empty address and port
// 0. In type, 1 is host, 2 is srflx and 0 is any other word.
struct LineCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::string line;  // after "a=candidate:"
    bool kept;
    uint32_t foundation = 0;
    uint32_t priority = 0;
    std::string address{};
    uint32_t port = 0;
    int type = 0;
    std::string relatedAddress{};
    int relatedPort = 0;
};

class IceSdpLines : public testing::TestWithParam<LineCase> {};

// A dropped line leaves no partly filled candidate, and the text as a whole still gives result 0,
// which read() checks. The size is an ASSERT because the lines below index the first element.
TEST_P(IceSdpLines, AreKeptOrDroppedWhole) {
    const auto& c = GetParam();
    const auto candidates = read("v=0\r\na=candidate:" + c.line + "\r\n");
    ASSERT_EQ(candidates.size(), c.kept ? 1u : 0u);
    if (!c.kept) return;
    EXPECT_EQ(candidates[0].foundation, c.foundation);
    EXPECT_EQ(candidates[0].priority, c.priority);
    EXPECT_EQ(candidates[0].address, c.address);
    EXPECT_EQ(candidates[0].port, c.port);
    EXPECT_EQ(candidates[0].type, c.type);
    EXPECT_EQ(candidates[0].relatedAddress, c.relatedAddress);
    EXPECT_EQ(candidates[0].relatedPort, c.relatedPort);
}

// Fields are split at single spaces, so a doubled space makes an empty field: after the foundation
// it lands where a number is needed and drops the line, before the type it only gives type 0.
// Numbers are 32-bit and unsigned with an optional sign: -1 wraps to 4294967295, while 4294967296
// is too large with either sign. Ports and addresses are not checked further, so 70000 and a host
// name pass through to the caller. The NUL cases need the s suffix, as a plain literal would end
// at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, IceSdpLines,
    testing::Values(
        LineCase{"Host", "1 1 UDP 2130706175 10.0.0.5 50000 typ host", true, 1, 2130706175, "10.0.0.5", 50000,
                 1},
        LineCase{"Srflx", "3 1 UDP 1694498815 203.0.113.7 61000 typ srflx raddr 0.0.0.0 rport 50000", true, 3,
                 1694498815, "203.0.113.7", 61000, 2, "0.0.0.0", 50000},
        LineCase{"SrflxWithoutRelated", "3 1 UDP 5 203.0.113.7 61000 typ srflx raddr 0.0.0.0", true, 3, 5,
                 "203.0.113.7", 61000, 2},
        LineCase{"OtherTypeWord", "4 1 UDP 5 10.0.0.1 9 typ relay raddr 1.2.3.4 rport 7", true, 4, 5,
                 "10.0.0.1", 9, 0},
        LineCase{"TypWordNotChecked", "4 1 UDP 5 10.0.0.1 9 kind host", true, 4, 5, "10.0.0.1", 9, 1},
        LineCase{"EndsAfterTyp", "1 1 UDP 2130706175 10.0.0.5 50000 typ", false},
        LineCase{"FoundationOfLetters", "abc 1 UDP 2130706175 10.0.0.5 50000 typ host", false},
        LineCase{"TwoSpacesShiftTheFields", "1  1 UDP 2130706175 10.0.0.5 50000 typ host", false},
        LineCase{"TwoSpacesBeforeTheType", "1 1 UDP 2130706175 10.0.0.5 50000 typ  host", true, 1, 2130706175,
                 "10.0.0.5", 50000, 0},
        LineCase{"NumberAboveTheRange", "1 1 UDP 4294967296 10.0.0.5 50000 typ host", false},
        LineCase{"HighestNumber", "4294967295 1 UDP 4294967295 10.0.0.5 50000 typ host", true, 4294967295u,
                 4294967295u, "10.0.0.5", 50000, 1},
        LineCase{"MinusGivesModulo", "1 1 UDP -1 10.0.0.5 50000 typ host", true, 1, 4294967295u, "10.0.0.5",
                 50000, 1},
        LineCase{"MinusAboveTheRange", "1 1 UDP -4294967296 10.0.0.5 50000 typ host", false},
        LineCase{"PlusSign", "+7 1 UDP +9 10.0.0.5 50000 typ host", true, 7, 9, "10.0.0.5", 50000, 1},
        LineCase{"SignAlone", "1 1 UDP + 10.0.0.5 50000 typ host", false},
        LineCase{"Hexadecimal", "1 1 UDP 0x10 10.0.0.5 50000 typ host", false},
        LineCase{"LeadingZeros", "0001 1 UDP 000000000000000002 10.0.0.5 50000 typ host", true, 1, 2,
                 "10.0.0.5", 50000, 1},
        LineCase{"Port70000IsKept", "1 1 UDP 2 10.0.0.5 70000 typ host", true, 1, 2, "10.0.0.5", 70000, 1},
        LineCase{"NotAnAddressIsKept", "1 1 UDP 2 camera.example 5 typ host", true, 1, 2, "camera.example", 5,
                 1},
        LineCase{"RelatedPortNotANumber", "3 1 UDP 5 203.0.113.7 61000 typ srflx raddr 0.0.0.0 rport x",
                 false},
        LineCase{"NulInAField", "1 1 UDP 2\0 10.0.0.5 5 typ host"s, false},
        LineCase{"NulInTheAddress", "1 1 UDP 2 10.0\0.0.5 5 typ host"s, true, 1, 2, "10.0\0.0.5"s, 5, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A lone \r ends a line just as \n does, which is why "secret" is found. The blank before the
// first password and the "x " before the candidate keep those two from counting. Of two usernames
// the later one wins.
TEST(IceSdpReader, TakesPrefixesOnlyAtTheStartOfALine) {
    int result = 1;
    ServerSDPParser parser(
        "a=ice-ufrag:first\n a=ice-pwd:blanked\ra=ice-pwd:secret\r\nx a=candidate:1 1 UDP 2 10.0.0.1 5 typ "
        "host\n"
        "a=ice-ufrag:second\n",
        result);
    EXPECT_EQ(parser.getUsername(), "second");
    EXPECT_EQ(parser.getPassword(), "secret");
    EXPECT_TRUE(parser.getCandidates().empty());

    // Texts without any known line are no error: the result is 0 and everything stays empty.
    for (const std::string& text :
         {std::string(), std::string("\r\r\r\r"), std::string("\n\r\n"), std::string("v=0")}) {
        ServerSDPParser nothing(text, result);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(nothing.getUsername().empty());
        EXPECT_TRUE(nothing.getPassword().empty());
        EXPECT_TRUE(nothing.getCandidates().empty());
    }
}

std::string candidateLines(size_t count) {
    std::string text = "v=0\r\na=ice-ufrag:abcdef\r\na=ice-pwd:secret\r\n";
    for (size_t i = 0; i < count; ++i) {
        text += "a=candidate:" + std::to_string(i + 1) + " 1 UDP " + std::to_string(1000 + i) + " 10.0." +
                std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + " 9 typ host\r\n";
    }
    return text;
}

// A text over the limit is refused whole with -1: even the username on its first line is not kept.
// The limit applies to the total size, whether it comes from many lines or from one of more than 1
// MiB.
TEST(IceSdpBounds, UnboundedStateATextOver64KiBIsNotRead) {
    const std::string many = candidateLines(100'000);
    ASSERT_GT(many.size(), ServerSDPParser::kMaxTextBytes);
    int result = 0;
    ServerSDPParser parser(many, result);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(parser.getUsername().empty());
    EXPECT_TRUE(parser.getCandidates().empty());

    const std::string oneLine = "a=ice-ufrag:abcdef\r\na=candidate:" + std::string(1 << 20, '1') + "\r\n";
    ServerSDPParser longLine(oneLine, result);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(longLine.getUsername().empty());

    std::string atTheLimit = "a=ice-ufrag:abcdef\r\n";
    // Filled up with blank lines to exactly the limit, which is still accepted.
    atTheLimit.resize(ServerSDPParser::kMaxTextBytes, '\n');
    ServerSDPParser full(atTheLimit, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(full.getUsername(), "abcdef");
}

TEST(IceSdpBounds, UnboundedStateKeepsTheFirst100Candidates) {
    const std::string text = candidateLines(150);
    // Makes sure that the limit on the count is tested here and not the one on the size.
    ASSERT_LT(text.size(), ServerSDPParser::kMaxTextBytes);
    const auto candidates = read(text);
    ASSERT_EQ(candidates.size(), 100u);
    EXPECT_EQ(candidates.front().foundation, 1u);
    // The candidates kept are the first in the text, not the best: the 50 left out have the higher
    // priorities, 1100 to 1149.
    EXPECT_EQ(candidates.back().foundation, 100u);
}

// A value that is too long is treated as missing, not cut to 256 characters, and the result stays
// 0, so a caller has to look at the strings themselves. The second text also ends without a line
// end, and its password is still read.
TEST(IceSdpBounds, UnboundedStateCredentialsOver256CharactersAreAbsent) {
    int result = 1;
    ServerSDPParser longOnes(
        "a=ice-ufrag:" + std::string(300, 'u') + "\r\na=ice-pwd:" + std::string(257, 'p') + "\r\n", result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(longOnes.getUsername().empty());
    EXPECT_TRUE(longOnes.getPassword().empty());

    ServerSDPParser atTheLimit(
        "a=ice-ufrag:" + std::string(256, 'u') + "\r\na=ice-pwd:" + std::string(256, 'p'), result);
    EXPECT_EQ(atTheLimit.getUsername(), std::string(256, 'u'));
    EXPECT_EQ(atTheLimit.getPassword(), std::string(256, 'p'));
}

// The mask is four stars whatever the value's length, so a log line does not show that either.
// Each password line is masked, even an empty one, and the line ends and other lines stay as they
// are.
TEST(IceSdpText, MasksThePasswordForLogLines) {
    EXPECT_EQ(
        maskSdpPassword(
            "v=0\r\na=ice-ufrag:abc\r\na=ice-pwd:s3cr3t\r\na=candidate:1 1 UDP 2 10.0.0.1 5 typ host\r\n"),
        "v=0\r\na=ice-ufrag:abc\r\na=ice-pwd:****\r\na=candidate:1 1 UDP 2 10.0.0.1 5 typ host\r\n");
    EXPECT_EQ(maskSdpPassword("a=ice-pwd:one\na=ice-pwd:two"), "a=ice-pwd:****\na=ice-pwd:****");
    EXPECT_EQ(maskSdpPassword("a=ice-pwd:"), "a=ice-pwd:****");
    EXPECT_EQ(maskSdpPassword("no password here"), "no password here");
}

TEST(IceSdpText, SortsByDescendingPriority) {
    std::vector<Candidate> candidates(4);
    // 4294967295 would be -1 as a signed 32-bit number and sort last, so this order holds only if
    // priorities are compared as unsigned.
    const uint32_t priorities[] = {1694498815, 4294967295u, 1, 2130706175};
    for (size_t i = 0; i < 4; ++i) candidates[i].priority = priorities[i];
    sortCandidatesByPriority(candidates);
    EXPECT_EQ(candidates[0].priority, 4294967295u);
    EXPECT_EQ(candidates[1].priority, 2130706175u);
    EXPECT_EQ(candidates[2].priority, 1694498815u);
    EXPECT_EQ(candidates[3].priority, 1u);
}

}  // namespace
