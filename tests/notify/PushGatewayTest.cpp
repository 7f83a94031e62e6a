// The push gateway client against real TLS peers on 127.0.0.1: a Python stand-in that requires a
// client certificate from the test CA and logs the frames it parses (push_gateway.py), and
// openssl s_server for an old protocol version. Frames byte for byte, the users' rights, a
// gateway that closes, resets, stops reading or stops listening, refused handshakes, the queue's
// bound and the stop.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Server/APNS/APNSServer.h"
#include "QNLib/Server/APNS/ManagerAPNS.h"
#include "QNLib/Util/QNISave.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/notify/PushGatewayPeer.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using namespace QNLib;
using namespace QNLib::Server;

// Runs the push client against a peer in a process of its own and judges it from both ends: by the
// lines the gateway prints and by the client's log, state and count of waiting frames. The fixture
// makes one certificate, used by the gateway and, joined with its key, by the client. A gateway is
// started before its client, which needs the port; frames are then pushed and travel only while
// runUntil drives the shared io_context. Since a frame may rightly be sent twice, many checks look
// at the number of the connection that brought it as well as at its bytes.
const std::string kTokenA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Distinct tokens tell whose frame arrived. They are lower case because frameHex pastes them in
// unconverted.
const std::string kTokenB = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
const std::string kTokenC = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const char kPassPhrase[] = "s3cret-Phrase-42";

using QNTest::hexOf;

// The 16-bit big-endian length as four digits: 300 gives the bytes 01 and 2c, so 012c. The braces
// make a string of two characters even when the first is zero. Above 65,535 the upper bits would
// be lost.
std::string lengthHex(size_t n) {
    return hexOf(std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xff)});
}

// The frame as the gateway's simple format lays it out, for a token of whole hexadecimal bytes.
std::string frameHex(const std::string& token, const std::string& payload) {
    // Built without buildFrame, so that the client's output isn't compared with itself. For
    // kTokenA and "marker" this is 00, 0020, the 64 digits, 0006 and the 12 digits of the text.
    return "00" + lengthHex(token.size() / 2) + token + lengthHex(payload.size()) + hexOf(payload);
}

using Frame = QNTest::PushFrame;
using Gateway = QNTest::PushGatewayPeer;

// Accepts every save and, unlike its name, keeps no count: the manager needs a saver, but these
// tests look at what reaches the gateway.
class CountingSave : public QNISave {
public:
    int save() override { return 0; }
};

class PushGatewayTest : public testing::Test {
protected:
    PushGatewayTest() {
        certificate_ = QNTest::makeCertificate(dir_.path(), true);
        // Has to follow makeCertificate, whose files combine reads.
        clientPem_ = combine(certificate_, "client.pem");
    }

    // Joins certificate and key in one file, since the settings have a single path for both. The
    // unnamed stream is closed at the end of its statement, so the file is complete when the path
    // is returned.
    std::filesystem::path combine(const QNTest::TestCertificate& c, const std::string& name) {
        const auto path = dir_.path() / name;
        std::ofstream(path) << QNTest::readText(c.cert) << QNTest::readText(c.key);
        return path;
    }

    APNSSettings settingsFor(const std::string& host, int port) {
        APNSSettings s;
        s.gateway = host + ":" + std::to_string(port);
        s.caFile = certificate_.caCert.string();
        s.certificateFile = clientPem_.string();
        // Short pauses keep the tests that need several connections quick. A test that depends on
        // a particular deadline or pause changes its copy of the settings before it makes the
        // client.
        s.retryStep = 50ms;
        s.retryLimit = 200ms;
        s.connectTimeout = 10s;
        s.writeTimeout = 10s;
        return s;
    }

    // The client is built and started in one call, so the settings must be final by now.
    std::shared_ptr<APNSServer> makeServer(const APNSSettings& settings) {
        auto server = std::make_shared<APNSServer>(io_, settings);
        server->start();
        return server;
    }

    // The client's handlers run on io_, so it makes progress only in here; between two calls its
    // state stands still, although the gateway process goes on by itself.
    testing::AssertionResult runUntil(const std::function<bool()>& done, const std::string& what,
                                      std::chrono::milliseconds timeout = 60s) {
        return QNTest::runUntil(*io_, done, timeout, what);
    }

    // What makePayload gives for a camera with the UUID cam-uuid at the one time these tests use.
    // The name goes in unescaped, so it must not contain characters that JSON escapes.
    static std::string payload(int id, const std::string& name = "Front door") {
        return "{\"aps\":{\"alert\":\"Motion Detected: " + name +
               "\",\"badge\":1,\"sound\":\"default\"},\"gu\":\"cam-uuid\",\"ty\":3000,\"id\":" +
               std::to_string(id) + ",\"ti\":\"2015-01-02T03:04:05.500Z\"}";
    }

    QNTest::TempDir dir_;
    QNTest::TestCertificate certificate_;
    std::filesystem::path clientPem_;
    ServiceThreadScope serviceThread_;
    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
};

TEST_F(PushGatewayTest, EachUserWhoMaySeeTheCameraGetsTheFrameByteForByte) {
    Gateway gateway(certificate_, {});
    auto server = makeServer(settingsFor("localhost", gateway.port()));
    auto saver = std::make_shared<CountingSave>();
    ManagerAPNS manager(server, saver);
    AutoContainer users = Container::create();
    struct UserRow {
        int id;
        int role;
        std::vector<int> cameras;
        const std::string* token;
    };
    // The read-only user without camera 5 comes between the two who see it.
    for (const UserRow& row : {UserRow{1, 0, {}, &kTokenA}, UserRow{2, 2, {7}, &kTokenC},
                               UserRow{3, 1, {5}, &kTokenB}, UserRow{4, 0, {}, nullptr}}) {
        Container* user = users->addNewChild();
        user->setParamInt(Id, row.id);
        user->setParamInt(Role, row.role);
        for (int camera : row.cameras) user->addNewChild()->setParamInt(Id, camera);
    }
    manager.setUsers(users);
    // User 4 gets no token. Role 0 would let him see the camera, so the missing token alone keeps
    // him out.
    for (int id : {1, 2, 3})
        ASSERT_EQ(manager.setDeviceToken(id, id == 1 ? kTokenA : id == 2 ? kTokenC : kTokenB), 0);

    AutoContainer camera = Container::create();
    camera->setParamInt(Id, 5);
    camera->setParam(Name, "Front door");
    camera->setParam(UUID, "cam-uuid");
    const uint64_t time = absoluteTimeToFiletime(Util::parse3339("2015-01-02T03:04:05.500Z"));
    // 3001 makes no payload, which notify reports as -1; a frame with id 41 would break the count
    // below.
    EXPECT_EQ(manager.notify(camera, 3001, 41, time), -1);
    ASSERT_EQ(manager.notify(camera, 3000, 42, time), 0);
    // A marker after them: once it is there, every earlier frame is.
    ASSERT_EQ(server->push(kTokenC, "marker"), 0);
    // The wait accepts more than three, so that a surplus frame fails the exact count below
    // instead of running into the timeout.
    ASSERT_TRUE(runUntil([&] { return gateway.count("FRAME ") >= 3; }, "three frames"));

    const std::vector<Frame> frames = gateway.frames();
    ASSERT_EQ(frames.size(), 3u);
    // Frames go out in the order of the users: 1, then 3. One for user 2 would stand between them
    // with kTokenC.
    EXPECT_EQ(frames[0].hex, frameHex(kTokenA, payload(42)));
    EXPECT_EQ(frames[1].hex, frameHex(kTokenB, payload(42)));
    EXPECT_EQ(frames[2].hex, frameHex(kTokenC, "marker"));
    // One connection serves all the frames; none opens its own.
    for (const Frame& f : frames) EXPECT_EQ(f.connection, 1);
    const std::vector<std::string> handshakes = gateway.lines("HANDSHAKE ");
    ASSERT_EQ(handshakes.size(), 1u);
    // Which of the two versions is used is up to the TLS libraries, but the host name must be the
    // one from the settings.
    EXPECT_TRUE(handshakes[0] == "HANDSHAKE 1 TLSv1.3 localhost" ||
                handshakes[0] == "HANDSHAKE 1 TLSv1.2 localhost")
        << handshakes[0];
    users->releaseChildren(true);
}

struct EndCase {
    const char* name;
    std::vector<std::string> args;
};

class PushGatewayEnds : public PushGatewayTest, public testing::WithParamInterface<EndCase> {};

// The gateway ends the connection after the first frame: the pending read sees it, so the next
// frame goes out on a new connection instead of into the closed one. The first frame, written
// just before the end, goes out again there too: the gateway might have dropped it.
TEST_P(PushGatewayEnds, TheNextFrameGoesOutOnANewConnection) {
    Gateway gateway(certificate_, GetParam().args);
    QNTest::LogCapture log;
    auto server = makeServer(settingsFor("127.0.0.1", gateway.port()));
    ASSERT_EQ(server->push(kTokenA, payload(1)), 0);
    ASSERT_TRUE(runUntil([&] { return gateway.count("CLOSED 1") == 1; }, "the first connection's end"));
    // The gateway's CLOSED line says nothing about what the client has read so far. Without this
    // second wait, the next frame could still be written into the ended connection.
    ASSERT_TRUE(runUntil([&] { return log.contains("push gateway onRead"); }, "the client noticing the end"));
    ASSERT_EQ(server->push(kTokenA, payload(2)), 0);
    // Two pushes make three frames: the first payload on both connections, the second only on the
    // new one.
    ASSERT_TRUE(
        runUntil([&] { return gateway.count("FRAME ") >= 3; }, "the frames of the second connection"));
    const std::vector<Frame> frames = gateway.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].hex, frameHex(kTokenA, payload(1)));
    EXPECT_EQ(frames[0].connection, 1);
    EXPECT_EQ(frames[1].hex, frameHex(kTokenA, payload(1)));
    EXPECT_EQ(frames[2].hex, frameHex(kTokenA, payload(2)));
    EXPECT_EQ(frames[1].connection, 2);
    EXPECT_EQ(frames[2].connection, 2);
    EXPECT_EQ(gateway.count("BADFRAME"), 0u);
    // A frame that gets through on its second try must not be reported as lost.
    EXPECT_FALSE(log.contains("given up"));
}

// A gateway that takes one frame a connection and ends it (as it ends one after a frame it
// refuses): both administrators' frames of each motion start arrive, though the second of each
// pair was written before the end was seen. Each frame that the gateway ended a connection after
// when it went alone is given up, and said so.
TEST_F(PushGatewayTest, FramesWrittenBeforeAnEndGoOutAgain) {
    // Without --first, every connection ends after one frame, those of the retries included.
    Gateway gateway(certificate_, {"--mode", "close-after", "--count", "1"});
    QNTest::LogCapture log;
    APNSSettings settings = settingsFor("127.0.0.1", gateway.port());
    settings.refusalWindow = 1s;
    auto server = makeServer(settings);
    auto saver = std::make_shared<CountingSave>();
    ManagerAPNS manager(server, saver);
    AutoContainer users = Container::create();
    for (int id : {1, 2}) {
        Container* user = users->addNewChild();
        user->setParamInt(Id, id);
        user->setParamInt(Role, 0);
    }
    manager.setUsers(users);
    ASSERT_EQ(manager.setDeviceToken(1, kTokenA), 0);
    ASSERT_EQ(manager.setDeviceToken(2, kTokenB), 0);
    AutoContainer camera = Container::create();
    camera->setParamInt(Id, 5);
    camera->setParam(Name, "Front door");
    camera->setParam(UUID, "cam-uuid");
    const uint64_t time = absoluteTimeToFiletime(Util::parse3339("2015-01-02T03:04:05.500Z"));
    // Two events for two administrators make four frames, all queued before the loop runs.
    for (int event : {42, 43}) ASSERT_EQ(manager.notify(camera, 3000, event, time), 0);
    const std::vector<std::string> wanted = {frameHex(kTokenA, payload(42)), frameHex(kTokenB, payload(42)),
                                             frameHex(kTokenA, payload(43)), frameHex(kTokenB, payload(43))};
    // Looks for the frame anywhere in the output: a repeat may bring one more than once, so
    // neither order nor number is checked.
    const auto arrived = [&](const std::string& hex) {
        for (const Frame& f : gateway.frames())
            if (f.hex == hex) return true;
        return false;
    };
    ASSERT_TRUE(runUntil([&] { return std::all_of(wanted.begin(), wanted.end(), arrived); }, "every frame"));
    // A wait of its own, because a frame that has arrived may still be counted as waiting for
    // another try.
    EXPECT_TRUE(runUntil([&] { return server->waitingFrames() == 0; }, "nothing waiting"));
    EXPECT_GE(log.count("push frame given up"), 1u);
    EXPECT_EQ(gateway.count("BADFRAME"), 0u);
    users->releaseChildren(true);
}

// --first 1 confines the behaviour to connection 1, so connection 2 stays open and takes both
// frames. The rows differ in how the first one ends: closed or reset.
INSTANTIATE_TEST_SUITE_P(
    Peers, PushGatewayEnds,
    testing::Values(EndCase{"CloseAfterOneFrame", {"--mode", "close-after", "--count", "1", "--first", "1"}},
                    EndCase{"ResetAfterOneFrame", {"--mode", "reset-after", "--count", "1", "--first", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PushGatewayTest, AHandshakeCutShortIsRetriedAndTheFrameArrives) {
    Gateway gateway(certificate_, {"--mode", "handshake-close", "--first", "2"});
    QNTest::LogCapture log;
    auto server = makeServer(settingsFor("127.0.0.1", gateway.port()));
    ASSERT_EQ(server->push(kTokenA, payload(1)), 0);
    ASSERT_TRUE(runUntil([&] { return gateway.count("FRAME ") == 1; }, "the frame"));
    EXPECT_EQ(gateway.frames()[0].hex, frameHex(kTokenA, payload(1)));
    // Connections 1 and 2 ended in the handshake, each with one log line, so the frame comes on
    // the third.
    EXPECT_EQ(gateway.frames()[0].connection, 3);
    EXPECT_EQ(log.count("push gateway onHandshake"), 2u);
}

// Large frames fill the stand-in's small receive buffer on the first connection; the write's
// deadline ends that connection and the stalled frame goes out whole on the next, with every
// later one, and with the frames that the first connection's buffers took: the gateway read none
// of them.
TEST_F(PushGatewayTest, AGatewayThatStopsReadingTimesOutAndTheStalledFrameGoesOutWhole) {
    Gateway gateway(certificate_, {"--mode", "never-read", "--first", "1"});
    QNTest::LogCapture log;
    APNSSettings settings = settingsFor("127.0.0.1", gateway.port());
    // This deadline is what ends the stalled connection; with the fixture's 10s the test would
    // only take longer.
    settings.writeTimeout = 1s;
    auto server = makeServer(settings);
    // Some 18 MB in all, which the buffers on the way can't hold. The count stays below the bound
    // of 1000 waiting frames, so none is dropped, and 60,000 characters leave room for the rest of
    // the payload below 65,535 bytes.
    constexpr int kFrames = 300;
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(server->push(kTokenA, payload(i, std::string(60'000, 'n'))), 0);
    // For frames this large the gateway's line ends in the payload's id, and that text is part of
    // hex. The leading space and the equals sign keep 9 from matching 299.
    const std::string last = " id=" + std::to_string(kFrames - 1);
    auto arrived = [&] {
        const std::vector<Frame> frames = gateway.frames();
        return !frames.empty() && frames.back().hex.ends_with(last);
    };
    ASSERT_TRUE(runUntil([&] { return arrived() && server->waitingFrames() == 0; }, "the last frame"));
    EXPECT_TRUE(log.contains("push gateway onWrite: Connection timed out"));
    EXPECT_TRUE(log.contains("push frames written shortly before the gateway ended the connection"));
    const std::vector<Frame> frames = gateway.frames();
    // Exactly 300: the gateway read nothing on connection 1, so sending its frames again makes no
    // duplicates.
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].connection, 2);
        // Position and id agree, so the frames sent again came before the later ones, in the order
        // of the pushes.
        EXPECT_TRUE(frames[i].hex.ends_with(" id=" + std::to_string(i))) << frames[i].hex;
    }
    EXPECT_EQ(gateway.count("BADFRAME"), 0u);
    EXPECT_EQ(server->waitingFrames(), 0u);
}

TEST_F(PushGatewayTest, FramesWaitWhileTheGatewayIsDownAndArriveWhenItListensAgain) {
    Gateway gateway(certificate_, {});
    QNTest::LogCapture log;
    auto server = makeServer(settingsFor("127.0.0.1", gateway.port()));
    ASSERT_EQ(server->push(kTokenA, payload(1)), 0);
    ASSERT_TRUE(runUntil([&] { return gateway.count("FRAME ") == 1; }, "the first frame"));
    // SIGUSR1 makes the gateway stop listening and SIGUSR2 makes it listen again; its port stays
    // the same, so the client's settings remain valid.
    gateway.signal(SIGUSR1);
    ASSERT_TRUE(runUntil([&] { return gateway.count("PAUSED") == 1; }, "the gateway going away"));
    // Only a failed attempt is logged as onConnect, so the next two pushes surely meet an absent
    // gateway.
    ASSERT_TRUE(runUntil([&] { return log.contains("push gateway onConnect"); }, "a refused reconnection"));
    for (int id : {2, 3}) ASSERT_EQ(server->push(kTokenA, payload(id)), 0);
    // Three, not two: frame 1 counts again, although the gateway printed it before the outage.
    EXPECT_EQ(server->waitingFrames(), 3u);
    gateway.signal(SIGUSR2);
    // Leaves out connection 1, where frame 1 arrived for the first time, and so keeps what came
    // after the outage.
    const auto later = [&] {
        std::vector<std::string> out;
        for (const Frame& f : gateway.frames())
            if (f.connection > 1) out.push_back(f.hex);
        return out;
    };
    ASSERT_TRUE(runUntil([&] { return later().size() >= 3; }, "the frames of the outage"));
    // The first frame was written just before the gateway went away: it goes out again.
    EXPECT_EQ(later(), (std::vector<std::string>{frameHex(kTokenA, payload(1)), frameHex(kTokenA, payload(2)),
                                                 frameHex(kTokenA, payload(3))}));
}

TEST_F(PushGatewayTest, AtMostAThousandFramesWaitAndTheOldestGo) {
    Gateway gateway(certificate_, {});
    QNTest::LogCapture log;
    auto server = makeServer(settingsFor("127.0.0.1", gateway.port()));
    // Queued before the loop runs: nothing can go out yet.
    for (int id = 1; id <= 1005; ++id) ASSERT_EQ(server->push(kTokenA, payload(id)), 0);
    EXPECT_EQ(server->waitingFrames(), APNSServer::kMaxWaitingFrames);
    ASSERT_TRUE(runUntil([&] { return gateway.count("FRAME ") == 1000; }, "a thousand frames"));
    const std::vector<Frame> frames = gateway.frames();
    // 1005 - 1000 = 5 frames go, ids 1 to 5, so the first to arrive is 6. A change of
    // kMaxWaitingFrames has to be carried into these numbers and the + 5 below.
    EXPECT_EQ(frames.front().hex, frameHex(kTokenA, payload(6)));
    EXPECT_EQ(frames.back().hex, frameHex(kTokenA, payload(1005)));
    // Five losses, one line: the drops are summed up instead of being logged one by one.
    EXPECT_EQ(log.count("push frames dropped"), 1u);
    EXPECT_EQ(log.count("push frames dropped: the gateway could not take them in time + 5"), 1u);
}

struct RefusalCase {
    const char* name;
    bool otherClientCa;  // a client certificate the gateway's CA did not sign
    bool noCaFile;       // the gateway's CA not trusted
    const char* host;    // connected by this name; the certificate names localhost and 127.0.0.1
    bool framesKept;     // refused before a frame could be written
};

class PushGatewayRefusals : public PushGatewayTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PushGatewayRefusals, NoFrameGetsThroughAndTheClientKeepsTrying) {
    const RefusalCase& c = GetParam();
    std::vector<std::string> args;
    // Makes the gateway listen on an address that its certificate doesn't name.
    if (std::string(c.host) != "127.0.0.1") args = {"--host", c.host};
    Gateway gateway(certificate_, args);
    QNTest::LogCapture log;
    APNSSettings settings = settingsFor(c.host, gateway.port());
    if (c.noCaFile) settings.caFile.clear();
    if (c.otherClientCa) {
        QNTest::TempDir other;
        // The other directory lasts only to the end of this block. combine copies certificate and
        // key into dir_, so the path stays good for the client's later attempts.
        settings.certificateFile = combine(QNTest::makeCertificate(other.path(), true), "other.pem").string();
    }
    auto server = makeServer(settings);
    ASSERT_EQ(server->push(kTokenA, payload(1)), 0);
    // The second and third attempts show that a refusal doesn't make the client give up
    // connecting.
    ASSERT_TRUE(runUntil([&] { return gateway.count("ACCEPT ") >= 3; }, "three connection attempts"));
    EXPECT_EQ(gateway.count("FRAME "), 0u);
    // In TLS 1.3 the client finishes its handshake before it learns what the gateway thinks of its
    // certificate, so that refusal may surface only in the read.
    EXPECT_TRUE(log.contains("push gateway onHandshake") || log.contains("push gateway onRead"));
    if (c.framesKept) {
        // Checked only where the client itself turns the gateway down. If the gateway does the
        // refusing, the frame may already have been written, and the count isn't fixed.
        EXPECT_EQ(server->waitingFrames(), 1u);
    }
}

// In the first row the gateway rejects the client; in the other two the client rejects the gateway
// during the handshake, before it can write anything.
INSTANTIATE_TEST_SUITE_P(
    Peers, PushGatewayRefusals,
    testing::Values(RefusalCase{"ClientCertificateOfAnotherCa", true, false, "127.0.0.1", false},
                    RefusalCase{"GatewayCaNotTrusted", false, true, "127.0.0.1", true},
                    RefusalCase{"GatewayOfAnotherName", false, false, "127.0.0.2", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PushGatewayTest, TlsOnePointOneIsRefused) {
    // Current OpenSSL speaks TLS 1.1 only at security level 0; without that setting the peer
    // itself would fail and the test would say nothing about the client. Port 0 lets the system
    // choose a free one.
    QNTest::PeerProcess server({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-WWW", "-tls1_1",
                                "-cipher", "DEFAULT:@SECLEVEL=0", "-cert", certificate_.cert.string(), "-key",
                                certificate_.key.string()});
    int port = 0;
    while (port == 0) {
        // The server announces its address as "ACCEPT host:port", and the port follows the last
        // colon. An empty read ends the loop with port 0, which the assertion below reports.
        const std::string line = server.readLine(30s);
        if (line.empty()) break;
        if (line.rfind("ACCEPT ", 0) == 0) port = std::stoi(line.substr(line.rfind(':') + 1));
    }
    ASSERT_GT(port, 0) << "openssl s_server never listened";
    QNTest::LogCapture log;
    auto client = makeServer(settingsFor("127.0.0.1", port));
    ASSERT_EQ(client->push(kTokenA, payload(1)), 0);
    ASSERT_TRUE(
        runUntil([&] { return log.count("push gateway onHandshake") >= 2; }, "two refused handshakes"));
    // Between attempts the client may be in more than one state, so the check only rules out the
    // connected one. The frame stays queued, since no handshake was completed.
    EXPECT_NE(client->connectionState(), APNSServer::csConnected);
    EXPECT_EQ(client->waitingFrames(), 1u);
}

struct PassPhraseCase {
    const char* name;
    std::string passPhrase;
    bool delivered;
};

class PushGatewayPassPhrases : public PushGatewayTest, public testing::WithParamInterface<PassPhraseCase> {};

TEST_P(PushGatewayPassPhrases, AnEncryptedKeyOpensOnlyWithItsPassPhrase) {
    const auto encrypted = dir_.path() / "key-encrypted.pem";
    // The key is always encrypted with kPassPhrase; the row's phrase goes to the client alone.
    ASSERT_EQ(
        QNTest::runCommand({"/usr/bin/openssl", "pkey", "-in", certificate_.key.string(), "-aes256",
                            "-passout", std::string("pass:") + kPassPhrase, "-out", encrypted.string()}),
        0);
    const auto pem = dir_.path() / "client-encrypted.pem";
    std::ofstream(pem) << QNTest::readText(certificate_.cert) << QNTest::readText(encrypted);
    Gateway gateway(certificate_, {});
    QNTest::LogCapture log;
    APNSSettings settings = settingsFor("127.0.0.1", gateway.port());
    settings.certificateFile = pem.string();
    settings.passPhrase = GetParam().passPhrase;
    auto server = makeServer(settings);
    // The loop hasn't run yet, so this also shows that the key is read when the client is made or
    // started, not at the first connection.
    EXPECT_EQ(log.contains("private key not read"), !GetParam().delivered);
    ASSERT_EQ(server->push(kTokenA, payload(1)), 0);
    if (GetParam().delivered) {
        ASSERT_TRUE(runUntil([&] { return gateway.count("FRAME ") == 1; }, "the frame"));
    } else {
        // A key that can't be read doesn't stop the client from connecting. The gateway insists on
        // a client certificate and turns it away each time.
        ASSERT_TRUE(runUntil([&] { return gateway.count("REFUSED ") >= 2; }, "two refusals"));
        EXPECT_EQ(gateway.count("FRAME "), 0u);
    }
    // This matters in the row whose client was given the right phrase: using it must leave no
    // trace in the log.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kPassPhrase), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Keys, PushGatewayPassPhrases,
                         testing::Values(PassPhraseCase{"Right", kPassPhrase, true},
                                         PassPhraseCase{"Wrong", "not-the-phrase", false},
                                         PassPhraseCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever is pending (a reconnect timer a minute away, frames, a connection) ends with the stop:
// the loop runs dry at once.
TEST_F(PushGatewayTest, StopLeavesNothingOnTheLoop) {
    Gateway gateway(certificate_, {"--mode", "never-read"});
    QNTest::LogCapture log;
    APNSSettings settings = settingsFor("127.0.0.1", gateway.port());
    // A minute between attempts: a timer that outlived the stop would hold up run() below for
    // about that long.
    settings.retryStep = 60s;
    auto connected = makeServer(settings);
    ASSERT_EQ(connected->push(kTokenA, payload(1)), 0);
    // Waits for the first attempt to be over, so that the stop meets a client past its connecting
    // state.
    ASSERT_TRUE(
        runUntil([&] { return connected->connectionState() != APNSServer::csConnecting; }, "a connection"));
    // The second client gets a port where nobody listens, so its frames stay queued and it is left
    // waiting to try again.
    settings = settingsFor("127.0.0.1", QNTest::closedPort());
    settings.retryStep = 60s;
    auto refused = makeServer(settings);
    for (int id : {1, 2, 3}) ASSERT_EQ(refused->push(kTokenA, payload(id)), 0);
    ASSERT_TRUE(runUntil([&] { return log.contains("push gateway onConnect"); }, "a refused connection"));
    connected->stop();
    refused->stop();
    // runUntil may have left the context stopped, and run() on a stopped context returns at once,
    // which would prove nothing.
    io_->restart();
    io_->run();  // returns only when nothing is left
    // The three frames of the refused client, again summed up in one line.
    EXPECT_TRUE(log.contains("push frames dropped at the stop + 3"));
    // After the stop a push is turned away with -1 and queues nothing.
    EXPECT_EQ(refused->push(kTokenA, payload(4)), -1);
    EXPECT_EQ(refused->waitingFrames(), 0u);
}

}  // namespace
