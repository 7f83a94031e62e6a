// The recorder's ICE channel and the viewer's ICE client channel in one process, on real UDP
// sockets of 127.0.0.1, on a hand-ticked clock: the recorder's channel is stepped by the test
// (its own timer off), the viewer's runs on a manual main loop. A silent socket stands for a STUN
// server or a peer that never answers; a test peer answers checks by the rules of the channels.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QNLib/Network/ICE/QNICEChannel.h"
#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "QNLibOS/Linux/LocalAddresses.h"
#include "tests/cloud/IceTestSupport.h"
#include "tests/util/LogCapture.h"
#include "viewer/Classes/Model/Cloud/QNIceHttpChannel.h"
#include "viewer/Classes/Model/Cloud/QNObjCICEClientChannel.h"
#include "viewer/Classes/ObjC/QNAsioMainLoop.h"

namespace {

namespace asio = boost::asio;
namespace ice = QNLib::Network::ICE;
using asio::ip::udp;
using QNCloudTest::Bytes;
using QNCloudTest::RecordingDelegate;
using QNCloudTest::StubHandler;
using QNLib::HttpServer::IConnection;
using QNLib::HttpServer::Request;
using QNLib::Network::STUN::StunMessage;
using namespace std::chrono_literals;

const uint32_t kLoopback = asio::ip::address_v4::loopback().to_uint();

class RecorderDelegate : public ice::ICEChannelDelegate {
public:
    void onStunComplete(const std::shared_ptr<ice::ICEChannel>&, const ice::SdpInfo& info) override {
        sdp = ice::generateSdp(info);
        ++calls;
    }
    std::string sdp;
    int calls = 0;
};

class ViewerDelegate : public QNObjCICEClientChannelDelegate {
public:
    void onStunComplete(QNObjCICEClientChannel&, const std::string& text) override { sdp = text; }
    void onHolePunchingComplete(QNObjCICEClientChannel&, const std::string&) override { ++completions; }
    std::string sdp;
    int completions = 0;
};

// A UDP socket of the test: reads what comes, answers checks with its own credentials unless told
// not to, and sends what the test gives it.
class TestPeer {
public:
    TestPeer(asio::io_context& io, std::string fragment = "peerfr")
        : socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
          fragment_(std::move(fragment)),
          password_(fragment_ + "PeerPassword012345") {
        socket.non_blocking(true);
    }
    std::string sdp() const {
        ice::SdpInfo info;
        info.username = fragment_;
        info.password = password_;
        info.hostAddresses = {kLoopback};
        info.basePort = socket.local_endpoint().port();
        return ice::generateSdp(info);
    }
    // Reads everything waiting; answers checks when answerChecks (nominations only when
    // answerNominations).
    void read() {
        std::array<uint8_t, 65536> buffer{};
        for (;;) {
            udp::endpoint from;
            boost::system::error_code ec;
            const size_t n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
            if (ec) return;
            Bytes bytes(buffer.begin(), buffer.begin() + n);
            received.push_back(bytes);
            if (!QNLib::Network::STUN::isBindingRequest(bytes)) continue;
            StunMessage request, response;
            if (ice::readConnectivityCheck(bytes, from, fragment_, password_, request, response) != 0)
                continue;
            if (request.isUseCandidate()) ++nominations;
            if (!answerChecks || (request.isUseCandidate() && !answerNominations)) continue;
            socket.send_to(asio::buffer(response.bytes()), from, 0, ec);
        }
    }
    void sendTo(const Bytes& bytes, const udp::endpoint& to) {
        boost::system::error_code ec;
        socket.send_to(asio::buffer(bytes), to, 0, ec);
    }
    // A check of the recorder, keyed with its password, as a viewer's would be.
    void check(const std::shared_ptr<ice::ICEChannel>& channel, const std::string& fragment = {}) {
        StunMessage message;
        message.initBindingRequest((fragment.empty() ? channel->username() : fragment) + ":" + fragment_,
                                   false, channel->password());
        sendTo(message.bytes(), channel->localEndpoint());
    }
    udp::endpoint endpoint() const { return socket.local_endpoint(); }

    udp::socket socket;
    std::vector<Bytes> received;
    bool answerChecks = true;
    bool answerNominations = true;
    int nominations = 0;

private:
    std::string fragment_;
    std::string password_;
};

class IceChannelTest : public testing::Test {
protected:
    void SetUp() override {
        ice::ICEChannelOptions options;
        options.clock = clock.clock();
        options.runTimer = false;
        options.hostAddresses = std::vector<uint32_t>{kLoopback};
        options.bindEndpoint = udp::endpoint(asio::ip::address_v4::loopback(), 0);
        recorder = ice::ICEChannel::createInstance(ioPtr, &handler, recorderDelegate, options);
        ASSERT_TRUE(recorder);
        ASSERT_NE(recorder->localEndpoint().port(), 0);
    }
    void TearDown() override {
        if (viewer) {
            if (viewer->httpChannel())
                for (const auto& loader : viewer->httpChannel()->loaders()) loader->clearDelegate();
            viewer->stop();
        }
        recorder->close();
        io.poll();
    }
    // Every socket's waiting datagrams handled, until nothing more comes.
    void pump() {
        for (int round = 0; round < 50; ++round) {
            size_t handled = io.poll();
            handled += static_cast<size_t>(loop->pollSources(round == 0 ? 0ms : 2ms));
            peer.read();
            if (handled == 0 && round > 0) return;
        }
    }
    // 0.1 s of both channels.
    void step() {
        clock.advanceMs(100);
        recorder->step();
        loop->advance(100ms);
        pump();
    }
    bool stepUntil(const std::function<bool()>& done, uint64_t limitMs) {
        pump();
        const uint64_t end = clock.elapsedMs() + limitMs;
        while (!done()) {
            if (clock.elapsedMs() >= end) return false;
            step();
        }
        return true;
    }
    std::shared_ptr<QNObjCICEClientChannel> makeViewer(const std::string& recorderSdp) {
        QNICEClientChannelOptions options;
        options.clock = clock.clock();
        options.localAddresses = std::vector<uint32_t>{kLoopback};
        return QNObjCICEClientChannel::createChannelWithRecorderId(
            loop, 7, 0, recorderSdp, "127.0.0.1", silent.local_endpoint().port(), viewerDelegate, options);
    }
    // Both channels through the STUN step (the silent server fails it) and the checks.
    void connect() {
        recorder->requestStunServerReflexiveAddress(silent.local_endpoint());
        ASSERT_TRUE(stepUntil([&] { return recorderDelegate->calls > 0; }, 3000));
        viewer = makeViewer(recorderDelegate->sdp);
        ASSERT_TRUE(viewer);
        ASSERT_EQ(viewer->start(), 0);
        ASSERT_TRUE(stepUntil([&] { return !viewerDelegate->sdp.empty(); }, 3000));
        ASSERT_EQ(recorder->setRemoteSdp(viewerDelegate->sdp), 0);
        ASSERT_EQ(viewer->beginPunchingHole(), 0);
        ASSERT_TRUE(stepUntil([&] { return viewer->state() == 4 && recorder->state() == 2; }, 12000));
    }

    asio::io_context io;
    std::shared_ptr<asio::io_context> ioPtr{&io, [](asio::io_context*) {}};
    QNCloudTest::FakeClock clock;
    std::shared_ptr<QNCloudTest::ManualMainLoop> loop = std::make_shared<QNCloudTest::ManualMainLoop>();
    udp::socket silent{io, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    TestPeer peer{io};
    StubHandler handler;
    std::shared_ptr<RecorderDelegate> recorderDelegate = std::make_shared<RecorderDelegate>();
    std::shared_ptr<ViewerDelegate> viewerDelegate = std::make_shared<ViewerDelegate>();
    std::shared_ptr<ice::ICEChannel> recorder;
    std::shared_ptr<QNObjCICEClientChannel> viewer;
};

TEST_F(IceChannelTest, ViewerAndRecorderConnectAndExchange) {
    handler.answer = [](Request& request, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, "served " + request.url + " to " + request.remoteAddress);
    };
    connect();
    EXPECT_EQ(viewerDelegate->completions, 1);
    // The STUN server never answered: the texts have host lines alone, after the fourth request.
    EXPECT_EQ(recorderDelegate->sdp.find("srflx"), std::string::npos);
    EXPECT_EQ(viewerDelegate->sdp.find("srflx"), std::string::npos);
    EXPECT_EQ(recorder->bestEndpoint().port(), viewer->udpPort());
    EXPECT_EQ(viewer->bestEndpoint(), recorder->localEndpoint());

    auto delegate = std::make_shared<RecordingDelegate>();
    auto loader = QNObjCIceUrlLoader::initWithCallback(delegate, 1, nullptr, viewer->httpChannel());
    loader->setStringRequest("http://recorder/qnnvr/system/system");
    loader->connect();
    ASSERT_TRUE(stepUntil([&] { return !delegate->events.empty(); }, 2000));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"complete"});
    EXPECT_EQ(delegate->body, "served /qnnvr/system/system to 127.0.0.1");
    ASSERT_EQ(handler.requests.size(), 1u);
    EXPECT_EQ(handler.requests[0].protocol, "ICE ");
    loader->clearDelegate();
    step();
    EXPECT_TRUE(viewer->httpChannel()->loaders().empty());
}

TEST_F(IceChannelTest, RecorderPassesUntilTheDeadline) {
    // The same text twice: refused, and the checks are not started again.
    peer.answerChecks = false;
    ASSERT_EQ(recorder->setRemoteSdp(peer.sdp()), 0);
    const auto* first = recorder->pairs().getPairs().at(0).get();
    EXPECT_EQ(recorder->setRemoteSdp(peer.sdp()), -1);
    EXPECT_EQ(recorder->setRemoteSdp(""), -1);
    EXPECT_EQ(recorder->pairs().getPairs().at(0).get(), first);

    // A viewer that answers no check: passes of about 9.1 s, one after the other, until 180 s
    // after the text; then the channel gives up for good.
    QNTest::LogCapture log;
    std::vector<uint64_t> passStarts = {0};
    const auto* current = first;
    while (clock.elapsedMs() < 200'000) {
        step();
        if (recorder->pairs().getPairs().at(0).get() != current) {
            current = recorder->pairs().getPairs().at(0).get();
            passStarts.push_back(clock.elapsedMs());
        }
    }
    ASSERT_GE(passStarts.size(), 19u);
    for (size_t i = 1; i < passStarts.size(); ++i) {
        EXPECT_GE(passStarts[i] - passStarts[i - 1], 9000u);
        EXPECT_LE(passStarts[i] - passStarts[i - 1], 9600u);
    }
    EXPECT_LE(passStarts.back(), 180'000u);
    EXPECT_EQ(recorder->state(), ice::ICEChannel::kGivenUp);
    EXPECT_EQ(log.count("timeout connecting to client"), 1u);
}

TEST_F(IceChannelTest, NominationAndUnknownFragments) {
    // A check for another fragment is not answered and adds no pair.
    peer.check(recorder, "other1");
    pump();
    EXPECT_TRUE(peer.received.empty());
    EXPECT_TRUE(recorder->pairs().getPairs().empty());

    // The peer answers checks, not the nomination: sent 4 times (0, 0.25, 0.75, 1.5 s at the
    // earliest), then dropped; the channel stays connected.
    peer.answerNominations = false;
    ASSERT_EQ(recorder->setRemoteSdp(peer.sdp()), 0);
    ASSERT_TRUE(stepUntil([&] { return recorder->state() == ice::ICEChannel::kConnected; }, 3000));
    EXPECT_EQ(recorder->bestEndpoint(), peer.endpoint());
    ASSERT_TRUE(stepUntil([&] { return peer.nominations == 1; }, 200));
    for (int i = 0; i < 50; ++i) step();
    EXPECT_EQ(peer.nominations, 4);
    EXPECT_EQ(recorder->state(), ice::ICEChannel::kConnected);
}

// HTTP packets are taken only from the best endpoint or an endpoint whose check was accepted; a
// reply before the best endpoint is known goes where the last such packet came from.
TEST_F(IceChannelTest, AnySenderIsServed) {
    handler.answer = [](Request&, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, "hello");
    };
    TestPeer stranger(io, "strang");
    stranger.sendTo(QNCloudTest::requestPacket(11, 0, "GET /x HTTP/1.1\r\n\r\n"), recorder->localEndpoint());
    pump();
    stranger.read();
    EXPECT_TRUE(handler.requests.empty());
    EXPECT_TRUE(stranger.received.empty());

    QNTest::LogCapture log;
    peer.check(recorder);  // accepted: its answer comes back
    pump();
    ASSERT_EQ(peer.received.size(), 1u);
    peer.sendTo(QNCloudTest::requestPacket(12, 0, "GET /y HTTP/1.1\r\n\r\n"), recorder->localEndpoint());
    pump();
    ASSERT_EQ(handler.requests.size(), 1u);
    EXPECT_EQ(log.count("no best endpoint. switched to "), 1u);
    EXPECT_EQ(recorder->bestEndpoint(), peer.endpoint());
    ASSERT_EQ(peer.received.size(), 3u);  // the check's answer, the reply, the confirmation
    EXPECT_EQ(QNCloudTest::viewOf(peer.received[1]).type, ice::kOnePacketResponse);

    // The viewer takes HTTP packets from its best endpoint alone: an injected reply of the right
    // id from elsewhere reaches no loader.
    recorder->close();
    SetUp();
    handler.answer = nullptr;
    connect();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto loader = QNObjCIceUrlLoader::initWithCallback(delegate, 1, nullptr, viewer->httpChannel());
    loader->setStringRequest("http://recorder/slow");
    loader->connect();
    pump();
    const Bytes forged = [&] {
        Bytes packet;
        const std::string text = "HTTP/1.1 200 OK\r\n\r\nforged";
        ice::generateOnePacketResponse(loader->requestId(), 0,
                                       std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                       packet);
        return packet;
    }();
    stranger.sendTo(
        forged, udp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(viewer->udpPort())));
    pump();
    EXPECT_TRUE(delegate->events.empty());
    loader->clearDelegate();
}

// Hostile datagrams to both ends, from a peer whose check the recorder accepted and from a
// stranger: nothing breaks, nothing is served that should not be, and the next request passes.
TEST_F(IceChannelTest, BadDatagrams) {
    handler.answer = [](Request&, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, "fine");
    };
    connect();
    peer.check(recorder);
    pump();
    std::vector<Bytes> bad;
    const Bytes valid = QNCloudTest::requestPacket(0x99, 0, "GET / HTTP/1.1\r\n\r\n");
    for (size_t n = 0; n <= 16; ++n) bad.emplace_back(valid.begin(), valid.begin() + static_cast<long>(n));
    for (uint8_t type = 0; type < 8; ++type) {
        Bytes packet = QNCloudTest::responsePart(0x1000 + type, 0, "HTTP/1.1 200 OK\r\n\r\nx");
        packet[1] = type;
        bad.push_back(packet);
    }
    Bytes odd = QNCloudTest::confirmationPacket(0x99, {0, 1});
    odd.push_back(7);
    bad.push_back(odd);
    bad.push_back(QNCloudTest::confirmationPacket(0x99, std::vector<uint16_t>(30000, 3)));
    bad.push_back(QNCloudTest::requestPacket(0x98, 65535, "x"));
    Bytes stun = {0, 1, 0, 8, 0x21, 0x12, 0xa4, 0x42};
    stun.resize(20, 0x5a);
    stun.insert(stun.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'});
    bad.push_back(stun);
    TestPeer stranger(io, "strang");
    const udp::endpoint toViewer(asio::ip::address_v4::loopback(), static_cast<uint16_t>(viewer->udpPort()));
    for (const auto& datagram : bad) {
        peer.sendTo(datagram, recorder->localEndpoint());
        stranger.sendTo(datagram, toViewer);
        stranger.sendTo(datagram, recorder->localEndpoint());
    }
    step();
    EXPECT_EQ(handler.requests.size(), 1u);  // the one complete request the peer sent
    EXPECT_LE(recorder->httpManager()->connections().size(), 2u);

    auto delegate = std::make_shared<RecordingDelegate>();
    auto loader = QNObjCIceUrlLoader::initWithCallback(delegate, 1, nullptr, viewer->httpChannel());
    loader->setStringRequest("http://recorder/after");
    loader->connect();
    ASSERT_TRUE(stepUntil([&] { return !delegate->events.empty(); }, 2000));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"complete"});
    EXPECT_EQ(delegate->body, "fine");
    loader->clearDelegate();
}

TEST_F(IceChannelTest, ViewerStates) {
    // A recorder that answers no check: the peer's text, answering off.
    peer.answerChecks = false;
    viewer = makeViewer(peer.sdp());
    ASSERT_TRUE(viewer);
    const uint8_t bytes[20] = {1};
    EXPECT_EQ(viewer->sendHttpPacket(bytes), 0);  // idle: nothing sent
    EXPECT_EQ(viewer->parseSDP(peer.sdp()), -1);
    ASSERT_EQ(viewer->start(), 0);
    EXPECT_EQ(viewer->start(), -1);
    // The STUN server never answers: the binding fails at the first step after the fourth
    // request, and the text has host lines only.
    ASSERT_TRUE(stepUntil([&] { return !viewerDelegate->sdp.empty(); }, 3000));
    EXPECT_GE(clock.elapsedMs(), 1500u);
    EXPECT_LE(clock.elapsedMs(), 2000u);
    EXPECT_EQ(viewerDelegate->sdp.find("srflx"), std::string::npos);
    EXPECT_NE(viewerDelegate->sdp.find("typ host"), std::string::npos);
    // A datagram that is not STUN before the best endpoint is known is dropped.
    peer.sendTo(QNCloudTest::requestPacket(3, 0, "x"),
                {asio::ip::address_v4::loopback(), static_cast<uint16_t>(viewer->udpPort())});
    pump();
    EXPECT_FALSE(viewer->httpChannel());

    // Passes of about 9.1 s alternate with 15 s pauses.
    ASSERT_EQ(viewer->beginPunchingHole(), 0);
    EXPECT_EQ(viewer->state(), QNObjCICEClientChannel::kPunching);
    std::vector<std::pair<uint64_t, int>> changes;
    int state = viewer->state();
    const uint64_t begin = clock.elapsedMs();
    while (clock.elapsedMs() < begin + 50'000) {
        step();
        if (viewer->state() != state) changes.push_back({clock.elapsedMs() - begin, state = viewer->state()});
    }
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[0].second, 1);
    EXPECT_NEAR(static_cast<double>(changes[0].first), 9300, 300);
    EXPECT_EQ(changes[1].second, 2);
    EXPECT_NEAR(static_cast<double>(changes[1].first - changes[0].first), 15000, 200);
    EXPECT_EQ(changes[2].second, 1);

    // Paused after punching began, then started again: it punches again when told.
    viewer->pause();
    EXPECT_EQ(viewer->state(), 0);
    EXPECT_EQ(loop->pending(viewer.get(), "onTimer") + loop->pending(viewer.get(), "beginPunchingHole"), 0u);
    ASSERT_EQ(viewer->start(), 0);
    ASSERT_TRUE(stepUntil([&] { return viewer->state() == 1; }, 100));
    EXPECT_EQ(viewer->beginPunchingHole(), 0);
    EXPECT_EQ(viewer->state(), QNObjCICEClientChannel::kPunching);
}

// The other side's candidate text holds its ICE password, which keys the checks: log lines show it
// masked.
TEST_F(IceChannelTest, SecretsInLogs) {
    const std::string password = "TopSecretPassword0123456789xyz";
    const std::string text =
        "v=0\r\na=ice-ufrag:abcdef\r\na=ice-pwd:" + password + "\r\n" + std::string(70000, 'x') + "\r\n";
    QNTest::LogCapture log;
    EXPECT_EQ(recorder->setRemoteSdp(text), -1);
    EXPECT_FALSE(makeViewer(text));
    size_t masked = 0;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        masked += line.find("a=ice-pwd:****") != std::string::npos;
    }
    EXPECT_GE(masked, 2u);
}

TEST_F(IceChannelTest, CloseDropsLaterDatagrams) {
    handler.answer = [](Request&, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, "x");
    };
    peer.check(recorder);
    pump();
    const auto target = recorder->localEndpoint();
    recorder->close();
    recorder->close();
    EXPECT_TRUE(recorder->isClosed());
    peer.sendTo(QNCloudTest::requestPacket(1, 0, "GET / HTTP/1.1\r\n\r\n"), target);
    pump();
    recorder->step();
    EXPECT_TRUE(handler.requests.empty());

    // With its own timer, a closed channel lets the loop end.
    ice::ICEChannelOptions options;
    options.hostAddresses = std::vector<uint32_t>{kLoopback};
    auto timed = ice::ICEChannel::createInstance(ioPtr, &handler, recorderDelegate, options);
    ASSERT_TRUE(timed);
    std::weak_ptr<ice::ICEChannel> weak = timed;
    timed->close();
    timed.reset();
    io.restart();
    io.run_for(2s);
    EXPECT_TRUE(weak.expired());
}

TEST(IceLocalAddresses, Rules) {
    auto entry = [](const char* name, const char* address, unsigned flags, int family = AF_INET) {
        auto* item = new ifaddrs{};
        item->ifa_name = const_cast<char*>(name);
        item->ifa_flags = flags;
        if (address) {
            if (family == AF_INET) {
                auto* in = new sockaddr_in{};
                in->sin_family = AF_INET;
                inet_pton(AF_INET, address, &in->sin_addr);
                item->ifa_addr = reinterpret_cast<sockaddr*>(in);
            } else {
                auto* in6 = new sockaddr_in6{};
                in6->sin6_family = AF_INET6;
                inet_pton(AF_INET6, address, &in6->sin6_addr);
                item->ifa_addr = reinterpret_cast<sockaddr*>(in6);
            }
        }
        return item;
    };
    std::vector<ifaddrs*> items = {
        entry("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK),
        entry("eth0", "192.168.1.20", IFF_UP),
        entry("eth0", "fe80::1", IFF_UP, AF_INET6),
        entry("eth1", "10.0.0.5", 0),
        entry("tun0", nullptr, IFF_UP),
        entry("br0", "192.168.1.20", IFF_UP),
        entry("wlan0", "10.0.0.6", IFF_UP),
        entry("lo", "127.0.0.2", IFF_UP | IFF_LOOPBACK),
    };
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i]->ifa_next = items[i + 1];
    EXPECT_EQ(ice::localAddressesOf(items[0]),
              (std::vector<std::string>{"192.168.1.20", "10.0.0.6", "127.0.0.2"}));
    for (auto* item : items) {
        if (item->ifa_addr && item->ifa_addr->sa_family == AF_INET)
            delete reinterpret_cast<sockaddr_in*>(item->ifa_addr);
        else
            delete reinterpret_cast<sockaddr_in6*>(item->ifa_addr);
        delete item;
    }
    // The machine's own: never 127.0.0.1, never twice.
    const std::vector<std::string> own = ice::findLocalAddresses();
    EXPECT_EQ(std::count(own.begin(), own.end(), "127.0.0.1"), 0);
    EXPECT_EQ(std::set<std::string>(own.begin(), own.end()).size(), own.size());
}

TEST(IceViewerLayer, AsioMainLoopAndSendQueue) {
    auto context = std::make_shared<asio::io_context>();
    auto loop = std::make_shared<QNAsioMainLoop>(context);
    std::vector<std::string> ran;
    int owner = 0;
    loop->post([&] { ran.push_back("posted"); });
    loop->performAfterDelay(&owner, "a", 30ms, [&] { ran.push_back("a"); });
    loop->performAfterDelay(&owner, "b", 10ms, [&] { ran.push_back("b"); });
    loop->performAfterDelay(&owner, "a", 20ms, [&] { ran.push_back("a2"); });
    loop->cancelPerform(&owner, "a");

    // A UDP socket on the loop, sent to by the send queue of another.
    struct Receiver : QNUdpSocketDelegate {
        void udpSocketOnRecvData(QNUdpSocket&, std::span<const uint8_t> data,
                                 std::span<const uint8_t> from) override {
            datagrams.emplace_back(data.begin(), data.end());
            EXPECT_EQ(from.size(), sizeof(sockaddr_in));
        }
        std::vector<Bytes> datagrams;
    } receiver;
    auto in = std::make_shared<QNUdpSocket>(loop, &receiver);
    ASSERT_EQ(in->init(), 0);
    ASSERT_EQ(in->bind(), 0);
    auto out = std::make_shared<QNUdpSocket>(loop, nullptr);
    ASSERT_EQ(out->init(), 0);
    QNObjCIceSendQueue queue(out, htonl(kLoopback), in->getLocalPort());
    EXPECT_EQ(queue.send({1, 2, 3}), 0);
    EXPECT_EQ(queue.packets().size(), 1u);
    EXPECT_FALSE(queue.handlePacket(Bytes(20)));
    loop->performAfterDelay(&owner, "end", 60ms, [&] { context->stop(); });
    context->run_for(2s);
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "b"}));
    ASSERT_EQ(receiver.datagrams.size(), 1u);
    EXPECT_EQ(receiver.datagrams[0], (Bytes{1, 2, 3}));
    in->stop();
    out->stop();
}

}  // namespace
