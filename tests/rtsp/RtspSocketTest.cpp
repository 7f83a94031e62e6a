// The RTSP client socket against a scripted peer on 127.0.0.1: the whole exchange with a body in a
// later segment and interleaved media, malformed replies, endless challenges, 461 twice, a peer
// that closes, a refused connection, the retry port, and an owner that closes the socket from
// inside each of its callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "tests/rtsp/RtpPacketiser.h"
#include "tests/rtsp/RtpTestTools.h"
#include "tests/rtsp/RtspTestOwner.h"
#include "tests/rtsp/RtspTestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using QNLib::Credentials;
using QNLib::Network::RtspParser;
using QNLib::Network::RtspSocket;
using QNTest::ScriptedPeer;
using namespace std::chrono_literals;

using Answer = ScriptedPeer::Answer;

// Runs RtspSocket through a test owner against a scripted peer, both on one io context that the
// tests drive with runUntil() and settle(). The peer hands its handler each request and an index;
// the Answer holds a first segment, an optional later one and whether to close afterwards.
// camera() answers every step with success, and a test replaces the step it is about. Results are
// read from the request texts the peer recorded and from the counters the owner keeps for its
// callbacks. A check that nothing more was sent needs settle() before it, or it would pass too
// early.
const Credentials kCredentials("viewer", "Peer-Secret-3");

std::string cseqOf(const std::string& request) {
    const size_t at = request.find("CSeq: ");
    return at == std::string::npos ? "" : request.substr(at + 6, request.find('\r', at) - at - 6);
}

// Echoes the request's own CSeq. Each line in `headers` must bring its CRLF, because the one added
// after them is the blank line that ends the head. The caller appends a body itself.
std::string reply(const std::string& request, const std::string& status, const std::string& headers = "") {
    return "RTSP/1.0 " + status + "\r\nCSeq: " + cseqOf(request) + "\r\n" + headers + "\r\n";
}

// The flag decides what the owner hears after DESCRIBE: the parameter sets, or only the media type
// when there is no fmtp line. The relative control at the end makes the client send SETUP to the
// URL plus /trackID=1.
std::string sdp(bool withParameterSets) {
    std::string text =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=scripted\r\nt=0 0\r\na=control:*\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    if (withParameterSets) {
        const auto sps = QNTest::makeSps(100, 80, 45);
        const auto pps = QNTest::makePps();
        text += "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" +
                QNLib::String::base64Encode(sps.data(), sps.size()) + "," +
                QNLib::String::base64Encode(pps.data(), pps.size()) + ";profile-level-id=640028\r\n";
    }
    return text + "a=control:trackID=1\r\n";
}

// Wraps a packet for RTSP's interleaved transport: "$", the channel, then the length in two bytes,
// high byte first. A packet of 300 bytes gets 0x01 0x2C. The packet must not exceed 65535 bytes,
// the most that two bytes can tell.
std::string frame(const QNTest::Bytes& packet, int channel = 0) {
    std::string out = "$";
    out += static_cast<char>(channel);
    out += static_cast<char>(packet.size() >> 8);
    out += static_cast<char>(packet.size() & 0xFF);
    return out + std::string(packet.begin(), packet.end());
}

// IDR slices as interleaved frames, one picture each.
std::string pictures(uint32_t first, uint32_t count) {
    // The picture number goes into the packetiser's start value, each slice's last byte and its
    // time, so separate calls join up: pictures(0, 2), pictures(2, 1) and pictures(3, 2) give 0 to
    // 4 without a gap or a repeat.
    QNTest::RtpPacketiser packetiser(96, 0x5eed, static_cast<uint16_t>(first));
    for (uint32_t i = first; i < first + count; ++i)
        packetiser.nal({0x65, 0x88, 0x84, static_cast<uint8_t>(i)}, 3600 * i, true);
    std::string out;
    for (const auto& p : packetiser.packets) out += frame(p);
    return out;
}

// A peer that goes through the exchange like a camera: every request gets its success reply.
Answer camera(const std::string& request, bool parameterSets = true) {
    const std::string method = request.substr(0, request.find(' '));
    if (method == "DESCRIBE") {
        // The body goes into the second segment, so the client first sees a head whose body is
        // still to come and has to wait for it.
        const std::string body = sdp(parameterSets);
        return {
            reply(request, "200 OK",
                  "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            body};
    }
    // The session brings a timeout that must not come back in later requests. The Transport value
    // names no transport at all, and the exchange has to go on regardless.
    if (method == "SETUP") return {reply(request, "200 OK", "Session: 7788;timeout=60\r\nTransport: x\r\n")};
    // Two pictures follow the reply in the same segment, so the client must end the reply at its
    // blank line and keep the rest as media.
    if (method == "PLAY") return {reply(request, "200 OK", "Session: 7788\r\n") + pictures(0, 2)};
    // Serves OPTIONS and the keep-alive alike. SET_PARAMETER in the list is what makes the client
    // choose it for the keep-alive.
    return {reply(request, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, SET_PARAMETER\r\n")};
}

class RtspSocketTest : public QNTest::RtspFixture {
protected:
    // A failed ASSERT leaves the test body early, so the socket is closed here, while the base
    // fixture's io_ still exists. The peer, a local of the test body, is already gone by then.
    ~RtspSocketTest() override {
        if (owner_) owner_->close();
    }

    // Returns once the connection is begun; the exchange itself needs io_ to run, so a test can
    // still set the retry port afterwards. The ASSERT ends only this helper, not the test that
    // called it.
    void start(const ScriptedPeer& peer, int transport = RtspParser::kTransportTcp,
               const Credentials& credentials = kCredentials) {
        owner_ = std::make_shared<QNTest::RtspTestOwner>(*io_);
        url_ = "rtsp://127.0.0.1:" + std::to_string(peer.port()) + "/live/main";
        ASSERT_EQ(owner_->start(url_, transport, credentials), 0);
    }
    int state() const { return owner_->socket() ? owner_->socket()->getState() : -1; }
    // Gives the client every chance to act on what arrived (a reply it should not answer).
    void settle() {
        // poll() runs the handlers that are ready and returns without waiting. One handler can
        // make another ready at the other end of the connection, hence the repeated rounds.
        for (int i = 0; i < 20; ++i) io_->poll();
    }

    std::shared_ptr<QNTest::RtspTestOwner> owner_;
    std::string url_;
};

TEST_F(RtspSocketTest, PlaysAndReadsInterleavedMediaPastRepliesAndJunk) {
    ScriptedPeer peer(*io_, [](const std::string& request, size_t) { return camera(request); });
    start(peer);
    ASSERT_TRUE(runUntil([&] { return owner_->isPlaying(); }, 10s, "PLAY"));
    owner_->sendKeepAlive();
    // The pictures that came with the PLAY reply wait for the next bytes; these bring them.
    peer.write(pictures(2, 1) + "RTSP/1.0 200 OK\r\nCSeq: 6\r\nContent-Length: 8\r\n\r\n$\x01\x7f\x7f$$$$" +
               "\x17\x17junk" + pictures(3, 2));
    // Two pictures came with PLAY, one before the extra reply and two after the junk: 2 + 1 + 2 =
    // 5. The reply's 8 body bytes look like a frame header for channel 1 with length 0x7F7F =
    // 32639; a client that did not skip them by Content-Length would take the last pictures for
    // part of that frame.
    ASSERT_TRUE(runUntil([&] { return owner_->sampleCount >= 5; }, 10s, "five pictures"));

    ASSERT_TRUE(runUntil([&] { return peer.requests().size() >= 5; }, 10s, "the keep-alive"));
    const auto& r = peer.requests();
    // Comparing whole texts also proves that no request carries credentials, although the owner
    // was given some: they go out only after a challenge.
    EXPECT_EQ(r[0], "OPTIONS " + url_ + " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(r[1], "DESCRIBE " + url_ + " RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n\r\n");
    EXPECT_EQ(r[2], "SETUP " + url_ + "/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n" +
                        "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    EXPECT_EQ(r[3], "PLAY " + url_ + " RTSP/1.0\r\nCSeq: 5\r\nSession: 7788\r\nRange: npt=0.000-\r\n\r\n");
    EXPECT_EQ(r[4], "SET_PARAMETER " + url_ + " RTSP/1.0\r\nCSeq: 6\r\nSession: 7788\r\n\r\n");
    EXPECT_EQ(owner_->parameterSetCalls, 1);
    EXPECT_EQ(owner_->parameterSetResult, 0);
    EXPECT_EQ(owner_->mediaTypeCalls, 0);
    EXPECT_EQ(owner_->socket()->getRemoteAddress(), "127.0.0.1");
    EXPECT_EQ(owner_->connectionLost, 0);

    // A packet that is not RTP at all is the one thing that ends the stream.
    peer.write(frame({0x00, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
    // The top two bits of an RTP packet's first byte are the version, which must be 2; 0x00 gives
    // 0. The frame around it is well formed and its 12 bytes fill an RTP header, so the version
    // alone decides.
    ASSERT_TRUE(runUntil([&] { return owner_->restartRequests == 1; }, 10s, "the restart request"));
}

TEST_F(RtspSocketTest, UdpSetupAsksTheOwnerForAPortAndAnnouncesThePair) {
    ScriptedPeer peer(*io_, [](const std::string& request, size_t) { return camera(request, false); });
    start(peer, RtspParser::kTransportUdp);
    ASSERT_TRUE(runUntil([&] { return owner_->isPlaying(); }, 10s, "PLAY"));
    EXPECT_EQ(owner_->mediaTypeCalls, 1);
    EXPECT_EQ(owner_->parameterSetCalls, 0);
    // The owner supplies one port and the client announces it with the next one, as in
    // 20002-20003. Request 2 is the SETUP, after OPTIONS and DESCRIBE.
    ASSERT_EQ(owner_->clientPortCalls, 1);
    ASSERT_GT(owner_->lastClientPort, 0);
    const std::string port = std::to_string(owner_->lastClientPort);
    EXPECT_NE(peer.requests()[2].find("Transport: RTP/AVP;unicast;client_port=" + port + "-" +
                                      std::to_string(owner_->lastClientPort + 1) + "\r\n\r\n"),
              std::string::npos);
    owner_->sendKeepAlive();
    ASSERT_TRUE(runUntil([&] { return peer.requests().size() == 5; }, 10s, "the keep-alive"));
}

TEST_F(RtspSocketTest, KeepAliveBeforePlayingSendsNothing) {
    ScriptedPeer peer(*io_, [](const std::string& request, size_t) {
        // DESCRIBE never gets an answer.
        return request.rfind("OPTIONS", 0) == 0 ? camera(request) : Answer{};
    });
    start(peer);
    ASSERT_TRUE(runUntil([&] { return peer.requests().size() == 2; }, 10s, "DESCRIBE"));
    owner_->sendKeepAlive();
    settle();
    EXPECT_EQ(peer.requests().size(), 2u);
    // OPTIONS took 2 and DESCRIBE took 3. The next number is still 4, so the early keep-alive did
    // not even use one up.
    EXPECT_EQ(owner_->parser().getCSeq(), 4);
}

// Replies that cannot be read or that refuse the stream end the exchange at once: the owner hears
// why (and logs it), nothing more is sent, the socket is closed; the reply itself is logged at the
// debug level.
struct BadReplyCase {
    const char* name;
    std::string head;  // the reply's header block without its blank line
    std::string body;
    std::string reason;  // what the owner hears
};

class BadReplies : public RtspSocketTest, public testing::WithParamInterface<BadReplyCase> {};

TEST_P(BadReplies, AreLoggedAndEndTheExchangeWithAReason) {
    const BadReplyCase& c = GetParam();
    // The replies are logged at debug level only; without this the wait for the marked line below
    // would run into its timeout.
    QNTest::ScopedLogLevel debug(QNLib::LogLevel::Debug);
    QNTest::LogCapture log;
    ScriptedPeer peer(*io_, [&](const std::string& request, size_t index) {
        if (index == 0) return camera(request);
        std::string head = c.head;
        // A row with a body gets the right Content-Length unless its head already has one; the
        // rows about bad lengths rely on theirs being left alone.
        if (!c.body.empty() && head.find("Content-Length") == std::string::npos)
            head += "\r\nContent-Length: " + std::to_string(c.body.size());
        return Answer{head + "\r\nX-Case: bad\r\n\r\n" + c.body};
    });
    start(peer);
    ASSERT_TRUE(runUntil(
        [&] {
            const auto lines = log.lines();
            return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find("X-Case: bad") != std::string::npos;
            });
        },
        10s, "the logged reply"));
    for (const std::string& line : log.lines())
        if (line.find("X-Case: bad") != std::string::npos)
            EXPECT_EQ(QNTest::LogCapture::levelOf(line), "debug");
    settle();
    EXPECT_EQ(peer.methods(), (std::vector<std::string>{"OPTIONS", "DESCRIBE"}));
    EXPECT_EQ(state(), RtspSocket::Closed);
    // A refused reply is a failure with a reason and must not be reported as a lost connection as
    // well.
    EXPECT_EQ(owner_->failed, 1);
    EXPECT_EQ(owner_->lastFailure, c.reason);
    EXPECT_EQ(owner_->connectionLost, 0);
}

// Replies with unreadable framing share one reason, a description without usable video has its
// own, and a refusing status is quoted with its text. 99999999999 does not fit in 32 bits and is
// refused at once, without waiting for such a body.
INSTANTIATE_TEST_SUITE_P(
    Replies, BadReplies,
    testing::Values(
        BadReplyCase{"NoStatusLine", "HTTP/1.1 200 OK", "", "unreadable RTSP reply"},
        BadReplyCase{"StatusLineWithoutCode", "RTSP/1.0", "", "unreadable RTSP reply"},
        BadReplyCase{"StatusNotANumber", "RTSP/1.0 OK", "", "unreadable RTSP reply"},
        BadReplyCase{"LengthNotNumeric", "RTSP/1.0 200 OK\r\nContent-Length: ten", "0123456789",
                     "unreadable RTSP reply"},
        BadReplyCase{"LengthNegative", "RTSP/1.0 200 OK\r\nContent-Length: -1", "", "unreadable RTSP reply"},
        BadReplyCase{"LengthThirtyDigits",
                     "RTSP/1.0 200 OK\r\nContent-Length: 123456789012345678901234567890", "",
                     "unreadable RTSP reply"},
        BadReplyCase{"LengthHuge", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999", "v=0\r\n",
                     "unreadable RTSP reply"},
        BadReplyCase{"SdpWithoutVideo", "RTSP/1.0 200 OK", "v=0\r\nm=audio 0 RTP/AVP 0\r\n\r\n",
                     "no usable video track in the session description"},
        BadReplyCase{"OddMediaLine", "RTSP/1.0 200 OK", "m=video x RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
                     "no usable video track in the session description"},
        BadReplyCase{"NotFound", "RTSP/1.0 404 Not Found", "", "DESCRIBE answered 404 Not Found"},
        BadReplyCase{"ServerError", "RTSP/1.0 503 Service Unavailable", "",
                     "DESCRIBE answered 503 Service Unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspSocketTest, HeaderThatNeverEndsFillsTheBufferAndWaits) {
    const std::string padding = [] {
        std::string text = "RTSP/1.0 200 OK\r\n";
        while (text.size() < 3 * 1024 * 1024) text += "X-Padding: " + std::string(100, 'p') + "\r\n";
        return text;
    }();
    ScriptedPeer peer(*io_, [&](const std::string& request, size_t index) {
        return index == 0 ? camera(request) : Answer{padding};
    });
    start(peer);
    // The loader stops reading once its 1 MiB buffer is full; the rest waits in the peer.
    ASSERT_TRUE(runUntil([&] { return peer.bytesWritten() >= 1024 * 1024; }, 20s, "a mebibyte written"));
    settle();
    // A head without an end is no error by itself: the client neither fails nor sends anything,
    // and keeps its state until the owner closes it.
    EXPECT_EQ(state(), RtspSocket::WaitingDescribe);
    EXPECT_EQ(peer.requests().size(), 2u);
    owner_->close();
    EXPECT_EQ(state(), RtspSocket::Closed);
}

// Parameter sets that do not decode, or that the SPS reader refuses, leave the stream to its
// in-band ones: the exchange goes on.
TEST_F(RtspSocketTest, UnusableParameterSetsStillSetUp) {
    for (const std::string sprop : {"!!!,###", "Z2Q=,aO48gA=="}) {
        SCOPED_TRACE(sprop);
        ScriptedPeer peer(*io_, [&](const std::string& request, size_t) {
            if (request.rfind("DESCRIBE", 0) != 0) return camera(request);
            const std::string body =
                "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                "a=fmtp:96 sprop-parameter-sets=" +
                sprop + "\r\n";
            return Answer{
                reply(request, "200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body};
        });
        start(peer);
        ASSERT_TRUE(runUntil([&] { return owner_->isPlaying(); }, 10s, "PLAY"));
        // Either callback will do, but the owner must get exactly one. If it is the parameter
        // sets, they are refused with a negative result and the exchange still reaches PLAY.
        EXPECT_EQ(owner_->mediaTypeCalls + owner_->parameterSetCalls, 1);
        if (owner_->parameterSetCalls == 1) EXPECT_LT(owner_->parameterSetResult, 0);
        owner_->close();
    }
}

TEST_F(RtspSocketTest, ShortBodyWaitsUntilThePeerCloses) {
    ScriptedPeer peer(*io_, [](const std::string& request, size_t index) {
        if (index == 0) return camera(request);
        // Only 5 of the 500 announced bytes come before the close, so the client is still waiting
        // for the body when the connection ends and reports a loss, not an unreadable reply.
        return Answer{reply(request, "200 OK", "Content-Length: 500\r\n") + "v=0\r\n", "", true};
    });
    start(peer);
    ASSERT_TRUE(runUntil([&] { return owner_->connectionLost == 1; }, 10s, "the lost connection"));
    EXPECT_EQ(peer.methods().size(), 2u);
    EXPECT_EQ(peer.connections(), 1);
}

// Every step may be the protected one; a 401 is answered once, and a 401 to the request that
// carried the credentials is access denied with nothing more sent.
struct ChallengeCase {
    const char* method;
    const char* challenge;
    const char* authorization;  // how the repeat starts
};

class EndlessChallenges : public RtspSocketTest, public testing::WithParamInterface<ChallengeCase> {};

TEST_P(EndlessChallenges, EndInAccessDeniedAfterOneRepeat) {
    const ChallengeCase& c = GetParam();
    ScriptedPeer peer(*io_, [&](const std::string& request, size_t) {
        if (request.rfind(c.method, 0) != 0) return camera(request);
        return Answer{
            reply(request, "401 Unauthorized", std::string("WWW-Authenticate: ") + c.challenge + "\r\n")};
    });
    start(peer, RtspParser::kTransportTcp);
    ASSERT_TRUE(runUntil([&] { return owner_->accessDenied == 1; }, 10s, "access denied"));
    settle();
    const auto methods = peer.methods();
    ASSERT_GE(methods.size(), 2u);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), c.method), 2);
    EXPECT_EQ(methods.back(), c.method);
    const auto& requests = peer.requests();
    // The last two requests are the challenged one and its repeat. The first of them must have
    // gone out without credentials, or the repeat would not be the answer to the challenge.
    EXPECT_EQ(requests[requests.size() - 2].find("Authorization"), std::string::npos);
    EXPECT_NE(requests.back().find(std::string("\r\nAuthorization: ") + c.authorization), std::string::npos);
    EXPECT_EQ(owner_->accessDenied, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EndlessChallenges,
    testing::Values(
        ChallengeCase{"OPTIONS", "Digest realm=\"cam\", nonce=\"n1\"", "Digest username=\"viewer\""},
        ChallengeCase{"DESCRIBE", "Digest realm=\"cam\", nonce=\"n2\", qop=\"auth\"",
                      "Digest username=\"viewer\""},
        ChallengeCase{"DESCRIBE", "Basic realm=\"cam\"", "Basic dmlld2VyOlBlZXItU2VjcmV0LTM="},
        ChallengeCase{"SETUP", "Digest realm=\"cam\", nonce=\"n3\"", "Digest username=\"viewer\""},
        ChallengeCase{"PLAY", "Basic realm=\"cam\"", "Basic "}),
    [](const auto& info) {
        // The method alone would give two tests the name DESCRIBE, and gtest needs unique names;
        // the challenge's first letter tells Basic from Digest.
        return std::string(info.param.method) + (info.param.challenge[0] == 'B' ? "Basic" : "Digest");
    });

TEST_F(RtspSocketTest, UnsupportedTransportSwapsOnceThenFails) {
    ScriptedPeer peer(*io_, [](const std::string& request, size_t) {
        if (request.rfind("SETUP", 0) == 0) return Answer{reply(request, "461 Unsupported Transport")};
        return camera(request);
    });
    start(peer, RtspParser::kTransportUdp);
    ASSERT_TRUE(runUntil([&] { return peer.requests().size() == 4; }, 10s, "the second SETUP"));
    settle();
    // The client offers UDP ports first and interleaved TCP once after that. The second 461 ends
    // the exchange instead of swapping back, so there are two SETUPs and no PLAY.
    ASSERT_EQ(peer.methods(), (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "SETUP"}));
    EXPECT_NE(peer.requests()[2].find("RTP/AVP;unicast;client_port="), std::string::npos);
    EXPECT_NE(peer.requests()[3].find("RTP/AVP/TCP;unicast;interleaved=0-1"), std::string::npos);
    // The refused SETUP carried no credentials, so its repeat carries none either.
    EXPECT_EQ(peer.requests()[3].find("Authorization"), std::string::npos);
    EXPECT_EQ(owner_->parser().getTransportType(), RtspParser::kTransportTcp);
    EXPECT_EQ(state(), RtspSocket::Closed);
    EXPECT_EQ(owner_->lastFailure, "SETUP answered 461 Unsupported Transport");
}

// SETUP and PLAY refused with anything but a challenge end the exchange at once, with the reason.
TEST_F(RtspSocketTest, RefusedSetupOrPlayEndsTheExchangeWithTheStatus) {
    for (const std::string method : {"SETUP", "PLAY"}) {
        SCOPED_TRACE(method);
        ScriptedPeer peer(*io_, [&](const std::string& request, size_t) {
            if (request.rfind(method, 0) == 0) return Answer{reply(request, "500 Internal Server Error")};
            return camera(request);
        });
        start(peer);
        ASSERT_TRUE(runUntil([&] { return owner_->failed == 1; }, 10s, "the failure"));
        EXPECT_EQ(owner_->lastFailure, method + " answered 500 Internal Server Error");
        EXPECT_EQ(state(), RtspSocket::Closed);
        EXPECT_EQ(peer.methods().back(), method);
        owner_->close();
    }
}

// The keep-alive is a method the server lists in its OPTIONS reply: SET_PARAMETER, else
// GET_PARAMETER, else OPTIONS (also when the reply lists nothing).
TEST_F(RtspSocketTest, KeepAliveUsesAMethodTheServerLists) {
    struct Case {
        std::string publicHeader;
        std::string method;
    };
    // The first row lists both parameter methods and so fixes the preference. The second has no
    // spaces after its commas and the third is all lower case, header name included; the method
    // must be found in both, and is sent in upper case.
    const std::vector<Case> cases = {
        {"Public: DESCRIBE, SETUP, TEARDOWN, PLAY, SET_PARAMETER, GET_PARAMETER\r\n", "SET_PARAMETER"},
        {"Public: DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE,GET_PARAMETER\r\n", "GET_PARAMETER"},
        {"public: options, describe, setup, play, get_parameter\r\n", "GET_PARAMETER"},
        {"Public: OPTIONS, DESCRIBE, SETUP, PLAY\r\n", "OPTIONS"},
        {"", "OPTIONS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.publicHeader);
        ScriptedPeer peer(*io_, [&](const std::string& request, size_t) {
            // The keep-alive can itself be an OPTIONS request. The opening one has no Session
            // line, which is how it is told apart and given the header under test.
            if (request.rfind("OPTIONS", 0) == 0 && request.find("Session:") == std::string::npos)
                return Answer{reply(request, "200 OK", c.publicHeader)};
            return camera(request);
        });
        start(peer);
        ASSERT_TRUE(runUntil([&] { return owner_->isPlaying(); }, 10s, "PLAY"));
        owner_->sendKeepAlive();
        ASSERT_TRUE(runUntil([&] { return peer.requests().size() == 5; }, 10s, "the keep-alive"));
        EXPECT_EQ(peer.requests()[4],
                  c.method + " " + url_ + " RTSP/1.0\r\nCSeq: 6\r\nSession: 7788\r\n\r\n");
        EXPECT_EQ(owner_->socket()->getKeepAliveMethod(), c.method);
        owner_->close();
    }
}

// The SSRC the server announces in SETUP's Transport line (hexadecimal) or in the SDP's
// "a=ssrc:" (decimal) is recorded for the depacketiser; SETUP's wins.
TEST_F(RtspSocketTest, AnnouncedSsrcIsRecorded) {
    struct Case {
        std::string sdpLine;
        std::string transport;
        uint32_t ssrc;
    };
    // SETUP's value is read as hexadecimal and the SDP's as decimal: ssrc=00000022 is 0x22 = 34,
    // and 3735928559 needs all 32 bits. The third row announces both 17 and 34, so it shows which
    // one wins. With neither, the value is 0.
    const std::vector<Case> cases = {
        {"", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=1A2B3C4D;mode=play\r\n", 0x1A2B3C4D},
        {"a=ssrc:3735928559 cname:cam\r\n", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n",
         3735928559u},
        {"a=ssrc:17 cname:cam\r\n", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=00000022\r\n", 0x22},
        {"", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        ScriptedPeer peer(*io_, [&](const std::string& request, size_t) {
            if (request.rfind("DESCRIBE", 0) == 0) {
                const std::string body = sdp(true) + c.sdpLine;
                return Answer{
                    reply(request, "200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                    body};
            }
            if (request.rfind("SETUP", 0) == 0)
                return Answer{reply(request, "200 OK", "Session: 7788\r\n" + c.transport)};
            return camera(request);
        });
        start(peer);
        ASSERT_TRUE(runUntil([&] { return owner_->isPlaying(); }, 10s, "PLAY"));
        EXPECT_EQ(owner_->parser().getSsrc(), c.ssrc);
        owner_->close();
    }
}

// The loader's receive buffer is only consumed by the socket, never cleared: a clear would move
// the place where a read already under way writes. The loader itself starts the emptied buffer
// again at the front of its storage, before it starts its next read.
TEST_F(RtspSocketTest, RepliesAreConsumedFromTheReceiveBuffer) {
    ScriptedPeer peer(*io_, [](const std::string& request, size_t) {
        return request.rfind("OPTIONS", 0) == 0 ? camera(request) : Answer{};
    });
    start(peer);
    ASSERT_TRUE(runUntil([&] { return peer.requests().size() == 2; }, 10s, "DESCRIBE"));
    const QNLib::Util::CircularBuffer& buffer = owner_->socket()->connection()->getResponseData();
    // DESCRIBE having reached the peer proves that the OPTIONS reply was read, and as DESCRIBE
    // gets no answer nothing else can be in the buffer. Empty therefore means consumed.
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.storageSize() - buffer.freeSpace(), 0u) << "the read under way is not at the front";
}

TEST_F(RtspSocketTest, SwapAfterDigestRepeatsTheDigestAnswer) {
    ScriptedPeer peer(*io_, [](const std::string& request, size_t) {
        if (request.rfind("SETUP", 0) != 0) return camera(request);
        // Three SETUPs follow: UDP without credentials gets this 401, UDP with the digest gets the
        // 461, and TCP with the digest succeeds. The digest answer must survive the change of
        // transport, or the handler would send its 401 again.
        if (request.find("Authorization") == std::string::npos)
            return Answer{reply(request, "401 Unauthorized",
                                "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n")};
        if (request.find("client_port") != std::string::npos)
            return Answer{reply(request, "461 Unsupported Transport")};
        return camera(request);
    });
    start(peer, RtspParser::kTransportUdp);
    ASSERT_TRUE(runUntil([&] { return owner_->isPlaying(); }, 10s, "PLAY"));
    const auto& r = peer.requests();
    ASSERT_EQ(peer.methods(),
              (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "SETUP", "PLAY"}));
    EXPECT_NE(r[4].find("Authorization: Digest username=\"viewer\""), std::string::npos);
    EXPECT_NE(r[4].find("interleaved=0-1"), std::string::npos);
    for (const auto& request : r) EXPECT_EQ(request.find("Basic"), std::string::npos);
}

TEST_F(RtspSocketTest, PeerClosingAfterOptionsIsLostWithoutRetry) {
    ScriptedPeer retry(*io_, [](const std::string& request, size_t) { return camera(request); });
    ScriptedPeer peer(*io_, [](const std::string&, size_t) { return Answer{"", "", true}; });
    start(peer);
    // A working retry port is on offer, so zero connections to it prove that a close by the peer
    // is reported as a loss and not retried.
    owner_->socket()->setRetryPort(retry.port());
    ASSERT_TRUE(runUntil([&] { return owner_->connectionLost == 1; }, 10s, "the lost connection"));
    settle();
    EXPECT_EQ(retry.connections(), 0);
    EXPECT_EQ(owner_->connectionLost, 1);
}

TEST_F(RtspSocketTest, RefusedConnectionIsLostAtOnce) {
    ScriptedPeer retry(*io_, [](const std::string& request, size_t) { return camera(request); });
    owner_ = std::make_shared<QNTest::RtspTestOwner>(*io_);
    ASSERT_EQ(owner_->start("rtsp://127.0.0.1:" + std::to_string(QNTest::closedPort()) + "/x",
                            RtspParser::kTransportTcp, kCredentials),
              0);
    owner_->socket()->setRetryPort(retry.port());
    ASSERT_TRUE(runUntil([&] { return owner_->connectionLost == 1; }, 10s, "the lost connection"));
    settle();
    EXPECT_EQ(retry.connections(), 0);
}

TEST_F(RtspSocketTest, FailureAwaitingOptionsRetriesOnceOnTheRetryPort) {
    ScriptedPeer silent(*io_, [](const std::string&, size_t) { return Answer{}; });
    ScriptedPeer retry(*io_, [](const std::string&, size_t) { return Answer{}; });
    start(silent);
    const auto socket = owner_->socket();
    socket->setRetryPort(retry.port());
    ASSERT_TRUE(runUntil([&] { return silent.requests().size() == 1; }, 10s, "OPTIONS"));
    // Send and read errors that start the retry are hard to cause on loopback.
    socket->urlLoaderFailed(nullptr, boost::asio::error::connection_reset);
    // The socket is still awaiting the reply to OPTIONS, which the silent peer has received but
    // never answers; a failure in that state is what allows the retry.
    ASSERT_TRUE(runUntil([&] { return retry.requests().size() == 1; }, 10s, "OPTIONS on the retry port"));
    EXPECT_EQ(retry.requests()[0].rfind("OPTIONS", 0), 0u);
    // The first OPTIONS took 2. The repeat is a new request from the same parser, so the numbering
    // goes on instead of starting over with the new connection.
    EXPECT_EQ(cseqOf(retry.requests()[0]), "3");
    EXPECT_EQ(socket->getAddress(), "127.0.0.1:" + std::to_string(retry.port()));
    EXPECT_EQ(owner_->connectionLost, 0);

    socket->urlLoaderFailed(nullptr, boost::asio::error::connection_reset);
    // The second failure is reported inside the call, with no run of io_ in between, because the
    // one retry is already spent.
    EXPECT_EQ(owner_->connectionLost, 1);
    EXPECT_EQ(retry.connections(), 1);
}

TEST_F(RtspSocketTest, ConnectRefusesMissingHostOrPort) {
    owner_ = std::make_shared<QNTest::RtspTestOwner>(*io_);
    QNLib::Network::RtspParser parser;
    auto socket = std::make_shared<RtspSocket>(owner_, kCredentials, &parser);
    EXPECT_EQ(socket->connect("", 554), -1);
    EXPECT_EQ(socket->connect("127.0.0.1", 0), -2);
    // Both refusals come before any attempt, so the socket stays Disconnected, and close() must
    // still work from there.
    EXPECT_EQ(socket->getState(), RtspSocket::Disconnected);
    socket->close();
    EXPECT_EQ(socket->getState(), RtspSocket::Closed);
}

// The owner may close the socket and drop its reference from inside every callback; nothing
// happens on the socket after that.
class CloseInsideCallback : public RtspSocketTest, public testing::WithParamInterface<const char*> {};

TEST_P(CloseInsideCallback, StopsTheExchangeThere) {
    const std::string operation = GetParam();
    // The owner hears the media type when the description has no parameter sets, so that row
    // leaves them out.
    const bool parameterSets = operation != "mediaType";
    const bool denied = operation == "accessDenied";
    const bool closes = operation == "connectionLost";
    ScriptedPeer peer(*io_, [&](const std::string& request, size_t) {
        if (denied && request.rfind("DESCRIBE", 0) == 0)
            return Answer{reply(request, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n")};
        Answer answer = camera(request, parameterSets);
        // Dropping the connection right after the PLAY reply is what brings the connectionLost
        // callback.
        answer.close = closes && request.rfind("PLAY", 0) == 0;
        return answer;
    });
    // UDP makes the client ask the owner for a port, which the clientPort row needs.
    start(peer, RtspParser::kTransportUdp);
    // Weak, so that the test itself does not keep the socket alive and the last check can see it
    // go.
    std::weak_ptr<RtspSocket> socket = owner_->socket();
    bool called = false;
    owner_->onCallback = [&](const std::string& name) {
        if (name != operation || called) return;
        called = true;
        owner_->closeAndDrop();
    };
    // Pictures sent along with the PLAY reply wait for further bytes, so this row sends some to
    // set the callback off.
    if (operation == "receivedData") {
        ASSERT_TRUE(runUntil([&] { return owner_->isPlaying(); }, 10s, "PLAY"));
        peer.write(pictures(5, 1));
    }
    ASSERT_TRUE(runUntil([&] { return called; }, 10s, operation));
    const size_t requests = peer.requests().size();
    settle();
    EXPECT_EQ(peer.requests().size(), requests);
    // A handler still pending may hold the socket for a while after closeAndDrop(). settle() has
    // let those run, so a reference left now would keep the socket alive for good.
    EXPECT_TRUE(socket.expired()) << "the socket outlived its owner's last reference";
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CloseInsideCallback,
                         testing::Values("mediaType", "parameterSets", "clientPort", "receivedData",
                                         "connectionLost", "accessDenied"));

}  // namespace
