// The RTSP request texts byte for byte, the DESCRIBE, SETUP and media line readers, and the reply
// reader over bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/RTP/QNRtspSocket.h"

using QNLib::Credentials;
using QNLib::Network::RtspParser;
using QNLib::Network::RtspSocket;

namespace {

// Checks the request writer, the SDP and SETUP readers and the byte-level reply reader without a
// connection, by giving them literal text and comparing the exact results. In the table tests a
// row's expected outputs count in full only when its result is 0; for a refused row the point is
// the code, and often that stored or passed-in values stay as they were. A parser keeps its query,
// controls, sessions and CSeq from call to call, so the order of calls inside a test is part of
// what it expects.
const std::string kUri = "rtsp://192.0.2.10/stream1";

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Cuts at every CR and every LF, so a CRLF leaves an empty line between two texts: "a\r\nb"
// becomes "a", "", "b". The loop goes one step past the end to push the last piece, which is empty
// when the text ends in a line break.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// The expected texts depend on call order: a fresh parser gives its first request CSeq 2 and each
// create call takes the next number, here 2 to 8. Inserting or moving a call shifts all the later
// ones.
TEST(RtspParserRequests, TextsAreExactAndNumberedFromTwo) {
    RtspParser parser;
    parser.setQuery(kUri);
    parser.setSetupQuery("trackID=1");
    parser.setAudioSetupQuery("rtsp://192.0.2.10/stream1/trackID=2");
    const Credentials none;
    const Credentials basic("admin", "pw");
    const std::string digest = "Authorization: Digest username=\"admin\"\r\n";

    parser.setTransportType(RtspParser::kTransportUdp);
    EXPECT_EQ(parser.createOptionsRequest(none, ""), "OPTIONS " + kUri + " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(parser.createDescribeRequest(basic, ""),
              "DESCRIBE " + kUri + " RTSP/1.0\r\nCSeq: 3\r\nAuthorization: Basic YWRtaW46cHc=\r\n" +
                  "Accept: application/sdp\r\n\r\n");
    EXPECT_EQ(parser.createSetupRequest(20002, none, ""),
              "SETUP " + kUri + "/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n" +
                  "Transport: RTP/AVP;unicast;client_port=20002-20003\r\n\r\n");
    // Requests built from here on carry the session without its timeout, except the video SETUP,
    // which has no Session line even when it is repeated in the loop below.
    ASSERT_EQ(parser.parseSetupResponse("RTSP/1.0 200 OK\r\nSession: 3A6F2C81;timeout=60\r\n", 43), 0);
    EXPECT_EQ(parser.createSetupAudioRequest(20004, none, digest),
              "SETUP rtsp://192.0.2.10/stream1/trackID=2 RTSP/1.0\r\nCSeq: 5\r\n" + digest +
                  "Session: 3A6F2C81\r\nTransport: RTP/AVP;unicast;client_port=20004-20005\r\n\r\n");
    // Both kinds of credentials are passed; only the ready-made digest line may appear.
    EXPECT_EQ(parser.createPlayRequest(basic, digest), "PLAY " + kUri + " RTSP/1.0\r\nCSeq: 6\r\n" + digest +
                                                           "Session: 3A6F2C81\r\nRange: npt=0.000-\r\n\r\n");
    EXPECT_EQ(parser.createSetParameterRequest(),
              "SET_PARAMETER " + kUri + " RTSP/1.0\r\nCSeq: 7\r\nSession: 3A6F2C81\r\n\r\n");
    EXPECT_EQ(parser.createTeardownRequest(),
              "TEARDOWN " + kUri + " RTSP/1.0\r\nCSeq: 8\r\nSession: 3A6F2C81\r\n\r\n");

    // These three transports give the same interleaved Transport line, so the client ports passed
    // in must not show. Video takes channels 0-1 and audio 2-3, which keeps the tracks apart on
    // one connection.
    for (const int transport :
         {RtspParser::kTransportTcp, RtspParser::kTransportRtsp, RtspParser::kTransportHttp}) {
        parser.setTransportType(transport);
        // Read before the create call, which uses the number up.
        const std::string cseq = "CSeq: " + std::to_string(parser.getCSeq()) + "\r\n";
        EXPECT_EQ(parser.createSetupRequest(20002, none, ""),
                  "SETUP " + kUri + "/trackID=1 RTSP/1.0\r\n" + cseq +
                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
        const std::string audioCseq = "CSeq: " + std::to_string(parser.getCSeq()) + "\r\n";
        EXPECT_EQ(parser.createSetupAudioRequest(20004, none, ""),
                  "SETUP rtsp://192.0.2.10/stream1/trackID=2 RTSP/1.0\r\n" + audioCseq +
                      "Session: 3A6F2C81\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n");
    }
}

// A digest line wins over the credentials and is copied as it stands. Otherwise one half of the
// credentials is enough for Basic: an empty user with "pw" encodes ":pw". Only when both halves
// and the digest are empty is there no line at all.
TEST(RtspParserRequests, AuthorizationLineFollowsCredentialsAndDigest) {
    struct Case {
        Credentials credentials;
        std::string digest;
        std::string line;
    };
    const Case cases[] = {
        {Credentials(), "", ""},
        {Credentials("", "pw"), "", "Authorization: Basic OnB3\r\n"},
        {Credentials("admin", ""), "", "Authorization: Basic YWRtaW46\r\n"},
        {Credentials("admin", "pw"), "Authorization: Digest x\r\n", "Authorization: Digest x\r\n"},
        {Credentials(), "Authorization: Digest x\r\n", "Authorization: Digest x\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RtspParser::authorizationHeader(c.credentials, c.digest), c.line) << c.credentials.user;
}

TEST(RtspParserRequests, TrackUrlIsAbsoluteOrBelowTheQuery) {
    RtspParser parser;
    parser.setQuery(kUri);
    EXPECT_EQ(parser.trackUrl("rtsp://192.0.2.10/stream1/track1"), "rtsp://192.0.2.10/stream1/track1");
    EXPECT_EQ(parser.trackUrl("trackID=1"), "rtsp://192.0.2.10/stream1/trackID=1");
}

// ---- DESCRIBE ----

struct DescribeCase {
    const char* name;
    std::string sdp;  // the reply text after the status line
    int result;
    // This and the port are compared for accepted rows only; refused() fills them with 0.
    int payloadType;
    int mediaPort;
    std::string control;       // what SETUP then uses ("" keeps the owner's value "owner")
    std::vector<uint8_t> sps;  // {0xEE}: left as the caller had it
    std::vector<uint8_t> pps;
};

class DescribeCases : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeCases, ReadsTheVideoTrack) {
    const DescribeCase& c = GetParam();
    RtspParser parser;
    parser.setQuery(kUri);
    parser.setSetupQuery("owner");
    // A port that no reply can give, like the 0xEE sets below, lets the checks tell an output left
    // alone from one that was written.
    int mediaPort = -7;
    int payloadType = 0;
    std::vector<uint8_t> sps{0xEE};
    std::vector<uint8_t> pps{0xEE};
    const auto lines = linesOf("RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: application/sdp\r\n\r\n" + c.sdp);
    EXPECT_EQ(parser.parseDescribeResponse(lines, mediaPort, payloadType, sps, pps), c.result);
    if (c.result == 0) {
        EXPECT_EQ(payloadType, c.payloadType);
        EXPECT_EQ(mediaPort, c.mediaPort);
        EXPECT_EQ(sps, c.sps);
        EXPECT_EQ(pps, c.pps);
    } else {
        EXPECT_EQ(mediaPort, -7) << "outputs not reached stay unchanged";
        EXPECT_EQ(sps, std::vector<uint8_t>{0xEE});
    }
    // Checked for refused replies too: their control is "", so a control in a refused description,
    // such as trackID=2 of an audio-only one, must not replace "owner".
    EXPECT_EQ(parser.getSetupQuery(), c.control.empty() ? "owner" : c.control);
}

// The session-level a=control:* stands before any media line and must not end up as the video
// track's control.
const std::string kSession = "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=cam\r\nt=0 0\r\na=control:*\r\n";
// kSprop is computed from this and kPps, so both must stay above it: globals of one source file
// are initialised in the order they are defined.
const std::vector<uint8_t> kSps = {0x67, 0x64, 0x00, 0x1F, 0xAC};
const std::vector<uint8_t> kPps = {0x68, 0xEE, 0x3C, 0xB0};
const std::vector<uint8_t> kKept = {0xEE};  // the caller's value, left alone
const std::string kH264 = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";

// An accepted row. The default kKept says that the reader must not touch the parameter sets, which
// is not the same as expecting them empty.
DescribeCase ok(const char* name, const std::string& sdp, int payloadType, int mediaPort,
                const std::string& control, const std::vector<uint8_t>& sps = kKept,
                const std::vector<uint8_t>& pps = kKept) {
    return {name, sdp, 0, payloadType, mediaPort, control, sps, pps};
}
DescribeCase refused(const char* name, const std::string& sdp, int result) {
    return {name, sdp, result, 0, 0, "", kKept, kKept};
}

const std::string kSprop = "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" +
                           QNLib::String::base64Encode(kSps.data(), kSps.size()) + "," +
                           QNLib::String::base64Encode(kPps.data(), kPps.size()) +
                           ";profile-level-id=64001F\r\n";

// Parameter sets without a comma leave the caller's vectors alone, while two undecodable halves
// come out empty. When formats 96 and 97 are both H264 the last one wins, and the sets given for
// 96 are not reported. Format 9 must not match rtpmap:96 by its first digit. 4294967392 is 2^32 +
// 96 and would pass as 96 if it wrapped to 32 bits. Format 26 is JPEG and needs no rtpmap of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Sdp, DescribeCases,
    testing::Values(
        ok("H264WithParameterSets", kSession + kH264 + kSprop + "a=control:trackID=1\r\n", 96, 0, "trackID=1",
           kSps, kPps),
        ok("SpropWithoutCommaGivesNoSets",
           "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 sprop-parameter-sets=Z2QAH6w=\r\n",
           96, 5000, ""),
        ok("JunkSpropStillDecodes", kH264 + "a=fmtp:96 sprop-parameter-sets=!!,##\r\n", 96, 0, "", {}, {}),
        ok("JpegEvenWithRtpmap", "m=video 0 RTP/AVP 26\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n", 26,
           0, "track1"),
        ok("LastFormatCounts",
           "m=video 0 RTP/AVP 96 97\r\n"
           "a=rtpmap:96 H264/90000\r\na=fmtp:96 sprop-parameter-sets=Z2QAH6w=,aO48sA==\r\na=rtpmap:97 "
           "H264/90000\r\n",
           97, 0, ""),
        ok("AudioFirstKeepsTheVideoControl",
           "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=0\r\n" + kH264 +
               "a=control:stream=1\r\n",
           96, 0, "stream=1"),
        ok("VideoFirstIgnoresTheAudioControl",
           kH264 +
               "a=control:stream=0\r\nm=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=1\r\n",
           96, 0, "stream=0"),
        // VLC numbers its sound's format 96 too, in the section after the video's.
        ok("AudioOfTheVideosPayloadTypeIsAnotherTrack",
           kSession + kH264 + kSprop +
               "a=control:trackID=0\r\nm=audio 0 RTP/AVP 96\r\n"
               "a=rtpmap:96 mpeg4-generic/8000\r\na=fmtp:96 streamtype=5; mode=AAC-hbr;\r\n"
               "a=control:trackID=1\r\n",
           96, 0, "trackID=0", kSps, kPps),
        refused("LongerPayloadNumberIsNotTaken", "m=video 0 RTP/AVP 9\r\na=rtpmap:96 H264/90000\r\n",
                RtspParser::kNoVideo),
        refused("Mpeg4IsNoVideo",
                "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:trackID=1\r\n",
                RtspParser::kNoVideo),
        refused("NoVideoLine", "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n",
                RtspParser::kNoVideo),
        refused("PayloadTypeNotANumber", "m=video 0 RTP/AVP dynamic\r\na=rtpmap:96 H264/90000\r\n",
                RtspParser::kBadVideoMediaLine),
        refused("PayloadTypeAbove127", "m=video 0 RTP/AVP 128\r\na=rtpmap:128 H264/90000\r\n",
                RtspParser::kBadVideoMediaLine),
        refused("PayloadTypeOverflows", "m=video 0 RTP/AVP 4294967392\r\na=rtpmap:96 H264/90000\r\n",
                RtspParser::kBadVideoMediaLine),
        refused("VideoPortAbove65535", "m=video 70000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
                RtspParser::kBadVideoMediaLine),
        refused("VideoLineTooShort", "m=video 96\r\na=rtpmap:96 H264/90000\r\n",
                RtspParser::kBadVideoMediaLine),
        refused("JpegPortAbove65535", "m=video 99999 RTP/AVP 26\r\n", RtspParser::kBadJpegMediaLine)),
    [](const auto& info) { return std::string(info.param.name); });

// The line comes without its "m=". A run of spaces or a tab counts as one separator and the first
// format is returned: "video   5004\tRTP/AVP 26 97" gives port 5004 and format 26. Ports end at
// 65535 and formats at 127, and a sign is refused even before a number in range.
TEST(RtspParserMediaLine, SplitsAndBoundsNumbers) {
    struct Case {
        std::string text;
        int result;
        int port;
        int format;
    };
    const Case cases[] = {
        {"video 0 RTP/AVP 96", 0, 0, 96},
        {"video   5004\tRTP/AVP 26 97", 0, 5004, 26},
        {"video 65535 RTP/AVP 127", 0, 65535, 127},
        {"video 0 RTP/AVP", RtspParser::kTooFewTokens, 0, 0},
        {"", RtspParser::kTooFewTokens, 0, 0},
        {"video 65536 RTP/AVP 96", RtspParser::kBadNumber, 0, 0},
        {"video 0 RTP/AVP 128", RtspParser::kBadNumber, 0, 0},
        {"video -1 RTP/AVP 96", RtspParser::kBadNumber, 0, 0},
        {"video 0 RTP/AVP +96", RtspParser::kBadNumber, 0, 0},
        {"video 123456789012345678901234567890 RTP/AVP 96", RtspParser::kBadNumber, 0, 0},
    };
    for (const auto& c : cases) {
        std::string media = "unchanged";
        std::string protocol;
        int port = -1;
        int format = -1;
        ASSERT_EQ(RtspParser::parseMediaLine(c.text, media, port, protocol, format), c.result) << c.text;
        if (c.result != 0) {
            EXPECT_EQ(media, "unchanged");
            continue;
        }
        EXPECT_EQ(media, "video");
        EXPECT_EQ(protocol, "RTP/AVP");
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(format, c.format);
    }
}

// The header name must match in full and in case, so "session:" and "X-Session:" do not count, and
// a value of only ";" gives no session. A reply without a session must leave the stored one as it
// was.
TEST(RtspParserSetup, TakesTheFirstPieceOfTheLastSessionLine) {
    struct Case {
        std::string reply;
        int result;
        std::string session;
    };
    const Case cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 3A6F2C81;timeout=60\r\n\r\n", 0, "3A6F2C81"},
        {"RTSP/1.0 200 OK\nSession:   abc def\nSession: 42\n", 0, "42"},
        {"RTSP/1.0 200 OK\r\nsession: lower\r\nX-Session: 1\r\n\r\n", RtspParser::kNoSession, "old"},
        {"RTSP/1.0 200 OK\r\nSession:  ;\r\n", RtspParser::kNoSession, "old"},
    };
    for (const auto& c : cases) {
        RtspParser parser;
        // Gives both sessions a known value first, so that the refused rows can show "old"
        // surviving.
        ASSERT_EQ(parser.parseSetupResponse("RTSP/1.0 200 OK\r\nSession: old\r\n", 31), 0);
        ASSERT_EQ(parser.parseSetupAudioResponse("Session: old\r\n", 14), 0);
        EXPECT_EQ(parser.parseSetupResponse(c.reply.data(), c.reply.size()), c.result) << c.reply;
        EXPECT_EQ(parser.getSession(), c.session);
        EXPECT_EQ(parser.parseSetupAudioResponse(c.reply.data(), c.reply.size()), c.result);
        EXPECT_EQ(parser.getAudioSession(), c.session);
    }
    RtspParser parser;
    // A null pointer has to be refused whatever length comes with it.
    EXPECT_EQ(parser.parseSetupResponse(nullptr, 5), RtspParser::kNoSession);
}

// ---- Reply reader over bytes ----

struct ReplyCase {
    const char* name;
    std::string bytes;
    int result;
    int status;
    // Head, blank line and announced body together, which is where the next message starts. A
    // status line of 17 bytes, a Content-Length line of 19, a blank line of 2 and a body of 4 make
    // 42.
    size_t messageBytes;
    // Shows where reading stopped: the last header, or the last line of the body, "" when the body
    // ends in a line break.
    std::string lastLine;
};

class ReplyCases : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCases, FramesOrRefusesTheReply) {
    const ReplyCase& c = GetParam();
    int status = -1;
    std::vector<std::string> lines;
    size_t messageBytes = 0;
    const auto bytes = bytesOf(c.bytes);
    EXPECT_EQ(RtspSocket::readResponse(bytes.data(), bytes.size(), "cam:554", status, lines, &messageBytes),
              c.result);
    // Outputs are not compared for a refused or incomplete reply, so the zeros in those rows carry
    // no meaning.
    if (c.result != 0) return;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(messageBytes, c.messageBytes);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);
}

const std::string kSdpBody = "v=0\r\nm=video 0 RTP/AVP 96\r\n";  // 26 bytes

// Media bytes behind a reply must stay outside messageBytes. An unfinished head and an unfinished
// body have codes of their own, since later bytes can still complete them, unlike the refusals.
// Blank lines at the start of a body belong to it and do not end the head a second time. The
// refused length 1048577 is 1024 * 1024 + 1.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ReplyCases,
    testing::Values(
        ReplyCase{"Complete", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", 0, 200, 28, "CSeq: 2"},
        ReplyCase{"LineFeedsOnly", "RTSP/1.0 401 Unauthorized\nCSeq: 2\n\n$\x00\x00\x01", 0, 401, 35,
                  "CSeq: 2"},
        ReplyCase{"HeaderNotEnded", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n", RtspSocket::kReplyIncomplete, 0, 0, ""},
        ReplyCase{"BodyInALaterSegment", "RTSP/1.0 200 OK\r\nContent-Length: 26\r\n\r\nv=0\r\n",
                  RtspSocket::kBodyIncomplete, 0, 0, ""},
        ReplyCase{"BodyLinesFollowHeaders",
                  "RTSP/1.0 200 OK\r\ncontent-length: 26\r\n\r\n" + kSdpBody + "$\x01\x00\x00", 0, 200, 65,
                  ""},
        ReplyCase{"BodyStartingWithBlanks", "RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n\r\nab$\x01", 0, 200,
                  42, "ab"},
        ReplyCase{"NoStatusLine", "HTTP/1.1 200 OK\r\nCSeq: 2\r\n\r\n", RtspSocket::kNoStatusLine, 0, 0, ""},
        ReplyCase{"EmptyHeaderBlock", "\r\n\r\n", RtspSocket::kNoLines, 0, 0, ""},
        ReplyCase{"StatusLineAlone", "RTSP/1.0\r\n\r\n", RtspSocket::kShortStatusLine, 0, 0, ""},
        ReplyCase{"StatusNotANumber", "RTSP/1.0 OK 200\r\n\r\n", RtspSocket::kBadStatusCode, 0, 0, ""},
        ReplyCase{"StatusOverflows", "RTSP/1.0 99999999999999999999 OK\r\n\r\n", RtspSocket::kBadStatusCode,
                  0, 0, ""},
        ReplyCase{"LengthNotNumeric", "RTSP/1.0 200 OK\r\nContent-Length: 12a\r\n\r\n",
                  RtspSocket::kBadContentLength, 0, 0, ""},
        ReplyCase{"LengthNegative", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n",
                  RtspSocket::kBadContentLength, 0, 0, ""},
        ReplyCase{"LengthThirtyDigits",
                  "RTSP/1.0 200 OK\r\nContent-Length: 123456789012345678901234567890\r\n\r\n",
                  RtspSocket::kBadContentLength, 0, 0, ""},
        ReplyCase{"LengthAboveOneMebibyte", "RTSP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n",
                  RtspSocket::kBadContentLength, 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtspReplyReader, NothingToReadIsIncomplete) {
    int status = 0;
    std::vector<std::string> lines;
    EXPECT_EQ(RtspSocket::readResponse(nullptr, 0, "cam:554", status, lines), RtspSocket::kReplyIncomplete);
}

// A head that arrives a few bytes at a time is searched once: each call resumes 3 bytes before
// where the last one stopped, and finds the same end as a search of the whole, wherever the reads
// split the blank line and whichever form it takes.
TEST(RtspReplyReader, ResumedHeadSearchFindsTheSameEnd) {
    // Each form ends a head, the mixed ones and two bare CRs included. Pieces of one byte split it
    // at every place; 5 is one more than the longest form, so a whole blank line can also arrive
    // in one read.
    for (const std::string blank : {"\r\n\r\n", "\n\n", "\r\n\n", "\n\r\n", "\r\r"}) {
        const std::string text = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 3" + blank + "abc";
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        QNLib::Network::RtspReplyHead whole;
        ASSERT_EQ(QNLib::Network::readRtspReplyHead(bytes, text.size(), whole), 0);
        for (size_t piece = 1; piece <= 5; ++piece) {
            // Starts at 0 for a new head and is then handed back with each longer prefix; it is
            // all the reader gets to know how far it has already searched.
            size_t scanned = 0;
            QNLib::Network::RtspReplyHead head;
            int result = 1;
            size_t length = 0;
            // Result 1 means that the end has not arrived yet. The prefix grows by one piece per
            // round, cut to the length of the text.
            while (result == 1 && length < text.size()) {
                length = std::min(text.size(), length + piece);
                result = QNLib::Network::readRtspReplyHead(bytes, length, head, &scanned);
                if (result == 1) EXPECT_EQ(scanned, length) << "every byte is searched once";
            }
            ASSERT_EQ(result, 0) << piece;
            // Finding the end resets the counter, so a search for the next reply starts at its
            // first byte.
            EXPECT_EQ(scanned, 0u);
            EXPECT_EQ(head.headerBytes, whole.headerBytes) << piece;
            EXPECT_EQ(head.bodyOffset, whole.bodyOffset) << piece;
            // The length the header announces, whatever part of "abc" had arrived when the head
            // was found.
            EXPECT_EQ(head.bodyLength, 3u);
        }
    }
    // The search stops at a NUL byte, however the bytes came.
    const std::string nul = std::string("RTSP/1.0 200 OK\r\nX: a") + '\0' + "b\r\n\r\n";
    // Carried over all the prefixes below. The full text does hold a blank line, but behind the
    // NUL, so even the last call must answer 1.
    size_t scanned = 0;
    QNLib::Network::RtspReplyHead head;
    for (size_t length = 1; length <= nul.size(); ++length)
        EXPECT_EQ(QNLib::Network::readRtspReplyHead(reinterpret_cast<const uint8_t*>(nul.data()), length,
                                                    head, &scanned),
                  1);
}

}  // namespace
