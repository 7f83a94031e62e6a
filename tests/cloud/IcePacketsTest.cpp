// The packets of HTTP over ICE as bytes, and both ends of an exchange on a hand-ticked clock: the
// recorder's HttpManager fed crafted packets with a recording sender, and the manager joined to
// the viewer's loaders through an in-process relay that drops, repeats and reorders by script.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/HttpServer/Common/HeadReader.h"
#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "QNLib/Network/ICE/QNIceHttpServerManager.h"
#include "tests/cloud/IceTestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

namespace ice = QNLib::Network::ICE;
using QNCloudTest::Bytes;
using QNCloudTest::IceRelay;
using QNCloudTest::PacketView;
using QNCloudTest::RecordingDelegate;
using QNCloudTest::StubHandler;
using QNCloudTest::viewOf;
using QNLib::HttpServer::IConnection;
using QNLib::HttpServer::Request;
using namespace std::chrono_literals;

constexpr const char* kGet = "GET /qnnvr/system/system HTTP/1.1\r\nHost: recorder\r\n\r\n";

std::string hex(const Bytes& bytes) {
    std::string out;
    char buffer[4];
    for (uint8_t b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x ", b);
        out += buffer;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(IcePacketBytes, HeaderLayout) {
    Bytes header(16);
    ice::PacketHeader{1, ice::kConfirmationPacket, 0, ice::kPacketMagic, 1}.write(header.data());
    EXPECT_EQ(hex(header), "01 04 00 00 6a fc 7a 12 01 00 00 00 00 00 00 00");
    const ice::PacketHeader read = ice::PacketHeader::read(header);
    EXPECT_EQ(read.type, 4);
    EXPECT_EQ(read.requestId, 1u);

    Bytes confirmation;
    ASSERT_EQ(ice::generatePacketConfirmation(0x0102030405060708ULL, {7, 0x0102, 9}, confirmation), 0);
    EXPECT_EQ(hex(confirmation), "01 04 00 00 6a fc 7a 12 08 07 06 05 04 03 02 01 07 00 02 01 09 00");
    EXPECT_EQ(ice::readConfirmation(confirmation), (std::vector<uint16_t>{7, 0x0102, 9}));
    EXPECT_EQ(ice::generatePacketConfirmation(1, {}, confirmation), -1);

    Bytes part(16);
    ice::generateResponseHeader(5, 0x0201, part.data());
    EXPECT_EQ(hex(part), "01 02 01 02 6a fc 7a 12 05 00 00 00 00 00 00 00");
}

TEST(IcePacketBytes, Validity) {
    Bytes good(16);
    ice::PacketHeader{1, 9, 0, ice::kPacketMagic, 42}.write(good.data());
    struct Case {
        const char* what;
        Bytes bytes;
        bool valid;
    };
    Bytes shortOne(good.begin(), good.begin() + 15);
    Bytes version2 = good;
    version2[0] = 2;
    Bytes badMagic = good;
    badMagic[7] = 0x13;
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"15 bytes", shortOne, false},
        {"first byte 2", version2, false},
        {"other magic", badMagic, false},
        {"header only, any type", good, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ice::isValid(c.bytes), c.valid) << c.what;
        EXPECT_EQ(ice::getRequestId(c.bytes), c.valid ? 42u : 0u) << c.what;
    }
}

// The id of a 16-byte packet (the empty end part) is read like any other: both ends read every
// valid packet's id.
TEST(IceFaults, ShortPacketCrash) {
    const Bytes end = QNCloudTest::responsePart(0xabcdef, 3, "");
    ASSERT_EQ(end.size(), 16u);
    EXPECT_EQ(ice::getRequestId(end), 0xabcdefu);
    EXPECT_TRUE(ice::getPayload(end).empty());

    // Into the recorder: a header-only packet of every type for an unknown id opens nothing.
    StubHandler handler;
    auto sender = std::make_shared<QNCloudTest::RecordingSender>();
    ice::HttpManager manager(sender, &handler);
    for (uint8_t type = 0; type <= 5; ++type) {
        Bytes packet(16);
        ice::PacketHeader{1, type, 0, ice::kPacketMagic, 77}.write(packet.data());
        EXPECT_TRUE(manager.handlePacket(packet, "192.0.2.1"));
    }
    EXPECT_TRUE(manager.connections().empty());
    EXPECT_TRUE(sender->sent.empty());

    // Into the viewer: a reply in parts ends with the 16-byte part.
    StubHandler big;
    big.answer = [](Request&, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, std::string(100000, 'x'));
    };
    auto relay = IceRelay::create(big);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto loader = relay->loader("/big", delegate);
    loader->connect();
    ASSERT_TRUE(relay->stepUntil([&] { return delegate->completed + delegate->failed > 0; }, 2s));
    EXPECT_EQ(delegate->completed, 1);
    EXPECT_EQ(delegate->body, std::string(100000, 'x'));
    EXPECT_EQ(relay->log.back().toRecorder, true);  // the confirmation of the end part
    loader->clearDelegate();
}

TEST(IcePacketBytes, RequestPacket) {
    Bytes packet;
    ASSERT_EQ(ice::generateRequest(kGet, packet), 0);
    const PacketView view = viewOf(packet);
    EXPECT_EQ(view.type, ice::kRequestPacket);
    EXPECT_EQ(view.sequence, 0);
    EXPECT_EQ(packet.size(), 16 + std::string(kGet).size());
    EXPECT_EQ(std::string(packet.begin() + 16, packet.end()), kGet);
}

// Run in a fresh process by the next test.
TEST(IceRequestIds, DISABLED_Print) {
    for (int i = 0; i < 4; ++i) {
        uint64_t id = 0;
        ASSERT_EQ(ice::newRequestId(id), 0);
        std::printf("ID %llu\n", static_cast<unsigned long long>(id));
    }
}

// Request ids are the only thing between an injected reply and a loader: two processes started
// afresh draw different ones, 64 bits each.
TEST(IceFaults, PredictableRequestIds) {
    auto draw = [] {
        const std::string command =
            "/proc/" + std::to_string(getpid()) +
            "/exe --gtest_also_run_disabled_tests --gtest_filter=IceRequestIds.DISABLED_Print";
        std::vector<std::string> ids;
        std::istringstream lines(QNTest::commandOutput(command));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("ID ", 0) == 0) ids.push_back(line.substr(3));
        return ids;
    };
    const std::vector<std::string> first = draw();
    const std::vector<std::string> second = draw();
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    std::set<std::string> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(all.size(), 8u);
    bool above32 = false;
    for (const auto& id : all) above32 |= std::stoull(id) > 0xffffffffULL;
    EXPECT_TRUE(above32);
}

// The recorder's side alone, fed crafted packets; what it sends is recorded.
class IceServerTest : public testing::Test {
protected:
    IceServerTest() {
        manager = std::make_shared<ice::HttpManager>(sender, &handler, clock.clock(), settings);
    }
    void feed(const Bytes& packet) { manager->handlePacket(packet, "192.0.2.1"); }
    void tick(int steps = 1) {
        for (int i = 0; i < steps; ++i) {
            clock.advanceMs(100);
            manager->onTimer(clock.clock()().getTicks());
        }
    }
    std::vector<PacketView> sentViews(size_t from = 0) const {
        std::vector<PacketView> out;
        for (size_t i = from; i < sender->sent.size(); ++i) out.push_back(viewOf(sender->sent[i]));
        return out;
    }
    std::shared_ptr<ice::HttpConnection> connection(uint64_t id) const {
        for (const auto& c : manager->connections())
            if (c->requestId() == id) return c;
        return nullptr;
    }

    QNCloudTest::FakeClock clock;
    ice::IceHttpSettings settings;
    StubHandler handler;
    std::shared_ptr<QNCloudTest::RecordingSender> sender = std::make_shared<QNCloudTest::RecordingSender>();
    std::shared_ptr<ice::HttpManager> manager;
};

TEST_F(IceServerTest, RequestAssembly) {
    // One packet: a connection, the request parsed with the ICE tag and the source, a
    // confirmation of 0; a second copy only brings another confirmation.
    feed(QNCloudTest::requestPacket(1, 0, kGet));
    ASSERT_EQ(handler.requests.size(), 1u);
    EXPECT_EQ(handler.requests[0].protocol, "ICE ");
    EXPECT_EQ(handler.requests[0].remoteAddress, "192.0.2.1");
    EXPECT_EQ(handler.requests[0].url, "/qnnvr/system/system");
    feed(QNCloudTest::requestPacket(1, 0, kGet));
    EXPECT_EQ(handler.requests.size(), 1u);
    auto sent = sentViews();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& view : sent) {
        EXPECT_EQ(view.type, ice::kConfirmationPacket);
        EXPECT_EQ(view.requestId, 1u);
        EXPECT_EQ(view.confirmed, std::vector<uint16_t>{0});
    }

    // Three packets in the order 0, 2, 1: delivered as 0, 1, 2; each confirmed with all so far.
    const std::string text = "POST /qnnvr/x HTTP/1.1\r\nContent-Length: 6\r\n\r\nabcdef";
    const std::vector<std::string> pieces = {text.substr(0, 20), text.substr(20, 20), text.substr(40)};
    sender->sent.clear();
    feed(QNCloudTest::requestPacket(2, 0, pieces[0]));
    {
        QNTest::LogCapture log;
        feed(QNCloudTest::requestPacket(2, 2, pieces[2]));
        feed(QNCloudTest::requestPacket(2, 2, pieces[2]));  // waits already: dropped and logged
        EXPECT_EQ(log.count("duplicated packet"), 1u);
    }
    EXPECT_EQ(handler.requests.size(), 1u);
    feed(QNCloudTest::requestPacket(2, 1, pieces[1]));
    ASSERT_EQ(handler.requests.size(), 2u);
    EXPECT_EQ(handler.requests[1].body, "abcdef");
    sent = sentViews();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].confirmed, std::vector<uint16_t>{0});
    EXPECT_EQ(sent[1].confirmed, (std::vector<uint16_t>{0, 2}));
    EXPECT_EQ(sent[3].confirmed, (std::vector<uint16_t>{0, 1, 2}));

    // The confirmation is repeated every 0.15 s while the exchange is open.
    sender->sent.clear();
    tick(1);
    EXPECT_TRUE(sender->sent.empty());
    tick(1);
    EXPECT_EQ(sender->sent.size(), 2u);  // one per open connection
}

TEST_F(IceServerTest, RepliesAndConfirmations) {
    handler.answer = [](Request&, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, std::string(200, 'a'));
    };
    feed(QNCloudTest::requestPacket(9, 0, kGet));
    auto sent = sentViews();
    ASSERT_EQ(sent.size(), 2u);  // the reply, then the confirmation
    EXPECT_EQ(sent[0].type, ice::kOnePacketResponse);
    EXPECT_EQ(sent[0].sequence, 0);
    auto open = connection(9);
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->close());
    EXPECT_EQ(sender->sent.size(), 2u);  // close after a one-packet reply sends nothing
    // A confirmation of numbers never sent changes nothing; of 0 it ends the exchange.
    feed(QNCloudTest::confirmationPacket(9, {5, 7}));
    EXPECT_EQ(open->unconfirmedCount(), 1u);
    feed(QNCloudTest::confirmationPacket(9, {0}));
    EXPECT_TRUE(open->isClosed());
    tick();
    EXPECT_FALSE(connection(9));
}

TEST_F(IceServerTest, OnePacketLimitAndParts) {
    struct Case {
        size_t text;  // status line, headers and body together
        bool onePacket;
    };
    std::string head;
    QNLib::HttpServer::ConnectionData::formatResponseHeader(200, {{"X", "y"}}, head);
    for (const Case c : {Case{65136, true}, Case{65137, false}}) {
        sender->sent.clear();
        const uint64_t id = 100 + c.text;
        const std::string body(c.text - head.size(), 'b');
        handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) {
            connection->sendAndClose(200, {{"X", "y"}}, {boost::asio::buffer(body)});
        };
        feed(QNCloudTest::requestPacket(id, 0, kGet));
        const auto sent = sentViews();
        if (c.onePacket) {
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0].type, ice::kOnePacketResponse);
            EXPECT_EQ(sent[0].size, 65152u);
        } else {
            // The head as part 0, the body in parts of 60000 bytes, the empty end part.
            ASSERT_EQ(sent.size(), 5u);
            EXPECT_EQ(sent[0].size, 16 + head.size());
            EXPECT_EQ(sent[1].size, 60000u);
            EXPECT_EQ(sent[2].size, 16 + body.size() - 59984);
            EXPECT_EQ(sent[3].size, 16u);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(sent[i].type, ice::kResponsePart);
                EXPECT_EQ(sent[i].sequence, i);
            }
        }
    }

    // A chunk of 150000 bytes after part 0: 60000, 60000 and 30048 bytes, numbered on.
    sender->sent.clear();
    std::shared_ptr<IConnection> streaming;
    handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) {
        streaming = connection;
    };
    feed(QNCloudTest::requestPacket(7, 0, kGet));
    ASSERT_TRUE(streaming);
    EXPECT_FALSE(streaming->sendHeaders(200, {}));
    const std::string chunk(150000, 'c');
    EXPECT_FALSE(streaming->sendBodyChunk({boost::asio::buffer(chunk)}));
    const auto sent = sentViews(1);  // after the confirmation
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].size, 60000u);
    EXPECT_EQ(sent[2].size, 60000u);
    EXPECT_EQ(sent[3].size, 30048u);
    EXPECT_EQ(sent[3].sequence, 3);
    EXPECT_EQ(streaming->sendQueueBytes(), 16 + 19 + 60000u + 60000u + 30048u);
    EXPECT_TRUE(streaming->canSend());  // 4 unconfirmed: one more may go
}

TEST_F(IceServerTest, FlowLimits) {
    std::shared_ptr<IConnection> stream;
    handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) { stream = connection; };
    feed(QNCloudTest::requestPacket(3, 0, kGet));
    ASSERT_TRUE(stream);
    std::vector<size_t> written;
    int closings = 0;
    ASSERT_TRUE(stream->setWrittenHandler([&](size_t bytes, bool closed) {
        if (closed)
            ++closings;
        else
            written.push_back(bytes);
    }));
    const std::string piece(1000, 'p');
    for (int i = 0; i < 4; ++i) ASSERT_FALSE(stream->sendBodyChunk({boost::asio::buffer(piece)}));
    EXPECT_TRUE(stream->canSend());
    ASSERT_FALSE(stream->sendBodyChunk({boost::asio::buffer(piece)}));
    EXPECT_FALSE(stream->canSend());
    EXPECT_EQ(stream->sendQueueBytes(), 5 * 1016u);
    EXPECT_EQ(stream->sendQueueSize(), 0u);
    feed(QNCloudTest::confirmationPacket(3, {0, 1}));
    EXPECT_EQ(written, (std::vector<size_t>{1016, 1016}));
    EXPECT_TRUE(stream->canSend());
    EXPECT_EQ(stream->sendQueueBytes(), 3 * 1016u);
    EXPECT_EQ(closings, 0);
}

// At 41 unconfirmed packets the reply is cut: the end part goes out and the chunk fails, so a
// streamer stops instead of reporting success; the viewer does not take the cut reply as whole.
TEST_F(IceServerTest, CutReplyReportedComplete) {
    std::shared_ptr<IConnection> stream;
    handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) { stream = connection; };
    feed(QNCloudTest::requestPacket(4, 0, kGet));
    ASSERT_TRUE(stream);
    const std::string piece(100, 'p');
    for (int i = 0; i < 40; ++i) ASSERT_FALSE(stream->sendBodyChunk({boost::asio::buffer(piece)})) << i;
    QNTest::LogCapture log;
    const size_t before = sender->sent.size();
    const auto result = stream->sendBodyChunk({boost::asio::buffer(piece)});
    EXPECT_EQ(result.value(), ECONNABORTED);
    EXPECT_EQ(log.count("overflow"), 1u);
    const auto sent = sentViews(before);
    ASSERT_EQ(sent.size(), 2u);  // the 41st part, then the end part
    EXPECT_EQ(sent[1].size, 16u);
    EXPECT_EQ(sent[1].sequence, 41);
    EXPECT_EQ(stream->sendBodyChunk({boost::asio::buffer(piece)}).value(), ECONNABORTED);
    EXPECT_EQ(log.count("closed"), 1u);
}

TEST_F(IceServerTest, ResendsAndGivingUp) {
    handler.answer = [](Request&, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, "lost");
    };
    feed(QNCloudTest::requestPacket(5, 0, kGet));
    auto replies = [&] {
        int n = 0;
        for (const auto& view : sentViews()) n += view.type == ice::kOnePacketResponse;
        return n;
    };
    std::vector<uint64_t> sentAtMs = {clock.elapsedMs()};
    for (int step = 0; step < 40 && connection(5); ++step) {
        const int before = replies();
        tick();
        if (replies() > before) sentAtMs.push_back(clock.elapsedMs());
    }
    // Sent 4 times in all, at least 0.75 s apart, then forgotten with the connection.
    ASSERT_EQ(sentAtMs.size(), 4u);
    for (size_t i = 1; i < sentAtMs.size(); ++i) EXPECT_GT(sentAtMs[i] - sentAtMs[i - 1], 750u);
    EXPECT_FALSE(connection(5));
}

// Only a request with its text opens a connection; rejected, abandoned and overrunning requests
// are let go; a channel holds 64 connections at most.
TEST_F(IceServerTest, UnboundedConnections) {
    for (uint8_t type :
         std::vector<uint8_t>{ice::kResponsePart, ice::kOnePacketResponse, ice::kConfirmationPacket, 9}) {
        Bytes packet = QNCloudTest::requestPacket(50 + type, 0, "data");
        packet[1] = type;
        feed(packet);
    }
    EXPECT_TRUE(manager->connections().empty());

    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, std::string>> packets;
        int ticks;
        bool kept;
    };
    std::vector<std::pair<uint16_t, std::string>> earlies;
    for (uint16_t s = 1; s <= 17; ++s) earlies.push_back({s, "x"});
    const std::vector<Case> cases = {
        {"refused by the parser", {{0, "GARBAGE\r\n\r\n"}}, 0, false},
        {"head over its bound", {}, 0, false},
        {"incomplete for 15 s", {{0, "GET / HTTP/1.1\r\n"}}, 149, true},
        {"incomplete for 15.2 s", {{0, "GET / HTTP/1.1\r\n"}}, 151, false},
        {"17 packets ahead of their turn", earlies, 0, false},
        {"sequence 64", {{64, "x"}}, 0, false},
        {"sequence 65535", {{65535, "x"}}, 0, false},
        {"16 packets ahead of their turn", std::vector(earlies.begin(), earlies.end() - 1), 0, true},
    };
    uint64_t id = 1000;
    for (const auto& c : cases) {
        ++id;
        std::vector<std::pair<uint16_t, std::string>> packets = c.packets;
        if (std::string(c.what) == "head over its bound")
            for (uint16_t s = 0; s <= QNLib::HttpServer::kMaxHeadBytes / 60000; ++s)
                packets.push_back({s, std::string(60000, 'h')});
        for (const auto& [sequence, text] : packets) feed(QNCloudTest::requestPacket(id, sequence, text));
        tick(c.ticks);
        tick();
        EXPECT_EQ(connection(id) != nullptr, c.kept) << c.what;
        if (connection(id)) manager->onConnectionClosed(connection(id));
    }
    EXPECT_TRUE(handler.requests.empty());

    // 64 connections, streams included; the 65th request is dropped, logged once a minute.
    QNTest::LogCapture log;
    for (uint64_t n = 0; n < 66; ++n) feed(QNCloudTest::requestPacket(5000 + n, 0, kGet));
    EXPECT_EQ(manager->connections().size(), 64u);
    EXPECT_EQ(handler.requests.size(), 64u);
    EXPECT_EQ(log.count("ICE connection limit"), 1u);
    tick(601);
    feed(QNCloudTest::requestPacket(6000, 0, kGet));
    EXPECT_EQ(log.count("ICE connection limit"), 2u);
}

// An exchange whose last packet is confirmed frees its place at once: a quick viewer is not held
// to 64 exchanges per tick of the timer.
TEST_F(IceServerTest, FinishedExchangesFreeTheirPlace) {
    handler.answer = [](Request&, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, "ok");
    };
    for (uint64_t id = 1; id <= 200; ++id) {
        feed(QNCloudTest::requestPacket(id, 0, kGet));
        feed(QNCloudTest::confirmationPacket(id, {0}));
    }
    EXPECT_EQ(handler.requests.size(), 200u);
    EXPECT_TRUE(manager->connections().empty());
}

// Both ends through the relay.
class IceExchangeTest : public testing::Test {
protected:
    void SetUp() override { relay = IceRelay::create(handler); }
    void TearDown() override {
        for (const auto& loader : relay->http->loaders()) loader->clearDelegate();
    }
    int packetsOf(uint8_t type, bool toRecorder) const {
        int n = 0;
        for (const auto& d : relay->log) n += d.toRecorder == toRecorder && d.view.type == type;
        return n;
    }
    StubHandler handler;
    std::shared_ptr<IceRelay> relay;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(IceExchangeTest, RequestResendAndTimeout) {
    // Nothing comes back: sent again at the first tick past 2 s, never a third time, failed at the
    // first tick past 15 s.
    std::vector<uint64_t> sentMs;
    relay->script = [&](const IceRelay::Datagram& d) {
        if (d.toRecorder && d.view.type == ice::kRequestPacket) sentMs.push_back(relay->clock.elapsedMs());
        return IceRelay::Action::Drop;
    };
    auto loader = relay->loader("/qnnvr/system/system", delegate);
    loader->connect();
    relay->stepUntil([&] { return delegate->failed > 0; }, 20s);
    EXPECT_EQ(sentMs, (std::vector<uint64_t>{0, 2100}));
    EXPECT_EQ(delegate->reason, "timeout");
    EXPECT_EQ(relay->clock.elapsedMs(), 15100u);
    EXPECT_EQ(delegate->events, std::vector<std::string>{"fail timeout"});

    // A confirmation stops the resending.
    relay->script = nullptr;
    handler.answer = nullptr;
    sentMs.clear();
    relay->script = [&](const IceRelay::Datagram& d) {
        if (d.toRecorder && d.view.type == ice::kRequestPacket) sentMs.push_back(relay->clock.elapsedMs());
        return IceRelay::Action::Pass;
    };
    auto second = relay->loader("/qnnvr/system/system", std::make_shared<RecordingDelegate>());
    second->connect();
    relay->step(50);
    EXPECT_EQ(sentMs.size(), 1u);
    EXPECT_EQ(second->resentCount(), 1);
    EXPECT_TRUE(second->sendPacket().empty());
    ASSERT_EQ(handler.requests.size(), 1u);
    EXPECT_EQ(handler.requests[0].method, "GET");
    second->clearDelegate();
}

TEST_F(IceExchangeTest, PartsInOrderAndConfirmations) {
    // Parts 0, 2, 1 and the empty part 3: read as 0, 1, 2, complete at 3; each arrival confirmed
    // with every part so far.
    const std::string body(59984 - 90, 'z');
    handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) {
        connection->sendHeaders(200, {{"Content-Type", "text/plain"}});
        connection->sendBodyChunk({boost::asio::buffer(body)});
        connection->sendBodyChunk({boost::asio::buffer(std::string("tail"))});
        connection->close();
    };
    relay->script = [](const IceRelay::Datagram& d) {
        return !d.toRecorder && d.view.type == ice::kResponsePart && d.view.sequence == 1
                   ? IceRelay::Action::Swap
                   : IceRelay::Action::Pass;
    };
    auto loader = relay->loader("/parts", delegate);
    loader->connect();
    relay->deliver();
    std::vector<uint16_t> arrived;
    std::vector<std::vector<uint16_t>> confirmations;
    for (const auto& d : relay->log) {
        if (!d.toRecorder && d.view.type == ice::kResponsePart) arrived.push_back(d.view.sequence);
        if (d.toRecorder && d.view.type == ice::kConfirmationPacket)
            confirmations.push_back(d.view.confirmed);
    }
    EXPECT_EQ(arrived, (std::vector<uint16_t>{0, 2, 1, 3}));
    EXPECT_EQ(confirmations, (std::vector<std::vector<uint16_t>>{{0}, {0, 2}, {0, 1, 2}, {0, 1, 2, 3}}));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"complete"});
    EXPECT_EQ(delegate->body, body + "tail");
    EXPECT_FALSE(loader->isWorking());
}

TEST_F(IceExchangeTest, RepeatedOnePacketAfterCompletion) {
    handler.answer = [](Request&, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, "{}");
    };
    relay->script = [](const IceRelay::Datagram& d) {
        return d.view.type == ice::kOnePacketResponse ? IceRelay::Action::Repeat : IceRelay::Action::Pass;
    };
    auto loader = relay->loader("/one", delegate);
    loader->connect();
    relay->deliver();
    EXPECT_EQ(delegate->events, std::vector<std::string>{"complete"});
    EXPECT_EQ(packetsOf(ice::kOnePacketResponse, false), 2);
    EXPECT_EQ(packetsOf(ice::kConfirmationPacket, true), 1);
    EXPECT_EQ(loader->confirmationSentCount(), 1);
}

TEST_F(IceExchangeTest, ReplyHeads) {
    struct Case {
        const char* what;
        std::string reply;  // the whole reply text
        std::vector<std::string> events;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"401",
         "HTTP/1.1 401 Authorization Required\r\nWWW-Authenticate: Basic\r\n\r\nno",
         {"fail Error in header"},
         401,
         ""},
        {"unreadable status", "HTTP/2 what\r\n\r\n", {"fail Error in header"}, 400, ""},
        {"no line", "\r\n\r\nbody", {"fail Empty header"}, 400, ""},
        {"white space before the body",
         "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n \r\n\tabc",
         {"complete"},
         200,
         "abc"},
        {"header names in any case",
         "HTTP/1.1 200 OK\r\ncontent-type: a/b\r\nNoColon\r\n\r\nx",
         {"complete"},
         200,
         "x"},
    };
    for (const auto& c : cases) {
        delegate = std::make_shared<RecordingDelegate>();
        handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) {
            connection->sendBodyChunk({boost::asio::buffer(c.reply)});
            connection->close();
        };
        auto loader = relay->loader("/head", delegate);
        loader->connect();
        relay->stepUntil([&] { return !delegate->events.empty(); }, 1s);
        relay->step(2);
        EXPECT_EQ(delegate->events, c.events) << c.what;
        EXPECT_EQ(loader->responseStatusCode(), c.status) << c.what;
        if (c.events[0] == "complete") EXPECT_EQ(delegate->body, c.body) << c.what;
        if (std::string(c.what) == "header names in any case")
            EXPECT_EQ(loader->responseContentType(), "a/b");
        loader->clearDelegate();
    }
}

TEST_F(IceExchangeTest, RequestText) {
    auto loader = relay->loader("/qnnvr/users", delegate, nullptr);
    const QNLib::Credentials creds("admin", "");
    auto withCreds = relay->loader("/qnnvr/users", delegate, &creds);
    withCreds->setHeaders({{"Authorization", "Basic {10101}"}, {"X-Plain", "as is"}});
    withCreds->setBodyString("{\"a\": \"{10102}\", \"b\": \"{10102}\"}");
    withCreds->connect();
    relay->deliver();
    ASSERT_EQ(handler.requests.size(), 1u);
    const Request& request = handler.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.at("Authorization"), "Basic " + QNLib::String::base64Encode("admin:"));
    EXPECT_EQ(request.credentials.user, "admin");
    EXPECT_EQ(request.headers.at("X-Plain"), "as is");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        request.body, m, std::regex(R"re(\{"a": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)", "b": "(.*)"\})re")))
        << request.body;
    EXPECT_EQ(m[1], m[2]);

    // A request that no datagram can carry fails at once, after connect returned.
    auto huge = relay->loader("/qnnvr/x", delegate);
    huge->setBodyString(std::string(70000, 'b'));
    EXPECT_EQ(huge->connect(), 0);
    EXPECT_TRUE(delegate->events.empty());
    relay->deliver();
    EXPECT_EQ(delegate->events, std::vector<std::string>{"fail Overflow"});
    EXPECT_EQ(handler.requests.size(), 1u);
    loader->clearDelegate();
    withCreds->clearDelegate();
    huge->clearDelegate();
}

// The viewer holds up to 41 parts waiting for an earlier one, and confirms a repeated part even
// when it is no longer among the 32 highest, so that an early loss is mended by the recorder's
// resend instead of failing the reply.
TEST_F(IceExchangeTest, OneLostPartFailsLargeReply) {
    std::string body;
    for (int i = 0; body.size() < 20 * 59984; ++i) body += std::to_string(i) + ",";
    handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) {
        QNCloudTest::answerWith(connection, body);
    };
    bool lost = false;
    relay->script = [&](const IceRelay::Datagram& d) {
        if (!d.toRecorder && d.view.type == ice::kResponsePart && d.view.sequence == 1 && !lost) {
            lost = true;
            return IceRelay::Action::Drop;
        }
        return IceRelay::Action::Pass;
    };
    auto loader = relay->loader("/large", delegate);
    loader->connect();
    ASSERT_TRUE(relay->stepUntil([&] { return !delegate->events.empty(); }, 5s));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"complete"});
    EXPECT_EQ(delegate->body, body);
    // Every part arrived once: part 1 by its resend 0.75 s later.
    EXPECT_TRUE(lost);
    std::map<uint16_t, int> copies;
    for (const auto& d : relay->log)
        if (!d.toRecorder && d.view.type == ice::kResponsePart) ++copies[d.view.sequence];
    EXPECT_GE(copies.size(), 22u);
    for (const auto& [sequence, count] : copies) EXPECT_EQ(count, 1) << sequence;
    EXPECT_GT(relay->clock.elapsedMs(), 750u);

    // A repeat of part 2 after 40 later parts: its confirmation lists it.
    auto stream = relay->loader("/stream", delegate = std::make_shared<RecordingDelegate>());
    std::shared_ptr<IConnection> open;
    handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) { open = connection; };
    stream->connect();
    relay->deliver();
    ASSERT_TRUE(open);
    const uint64_t id = stream->requestId();
    open->sendHeaders(200, {{"Content-Type", "multipart/x-mixed-replace; boundary=b"}});
    relay->script = nullptr;
    for (int i = 0; i < 40; ++i) {
        open->sendBodyChunk({boost::asio::buffer(std::string(10, 'd'))});
        relay->deliver();
    }
    relay->log.clear();
    relay->http->handlePacket(QNCloudTest::responsePart(id, 2, std::string(10, 'd')));
    relay->deliver();
    ASSERT_EQ(relay->log.size(), 1u);
    const std::vector<uint16_t> confirmed = relay->log[0].view.confirmed;
    EXPECT_EQ(confirmed.size(), 33u);
    EXPECT_EQ(confirmed.front(), 2);
    EXPECT_EQ(confirmed.back(), 40);
    stream->clearDelegate();
    open->close();
}

TEST_F(IceExchangeTest, CutReplyReportedComplete) {
    // The recorder ends a reply at its flow limit: a reply whose end part comes before its
    // Content-Length is reached fails.
    const std::string body(200000, 'q');
    handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) {
        connection->sendHeaders(200, {{"Content-Length", std::to_string(body.size())}});
        connection->sendBodyChunk({boost::asio::buffer(body.data(), 100000)});
        connection->close();
    };
    auto loader = relay->loader("/cut", delegate);
    loader->connect();
    relay->stepUntil([&] { return !delegate->events.empty(); }, 2s);
    EXPECT_EQ(delegate->events, std::vector<std::string>{"fail Overflow"});

    // Overflow while nothing confirms: 40 parts wait for a lost first one, the 42nd fails the
    // exchange; after a failure the delegate hears nothing more.
    delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<IConnection> open;
    handler.answer = [&](Request&, const std::shared_ptr<IConnection>& connection) { open = connection; };
    auto stream = relay->loader("/s", delegate);
    stream->connect();
    relay->deliver();
    ASSERT_TRUE(open);
    const uint64_t id = stream->requestId();
    for (uint16_t s = 1; s <= 42; ++s) relay->http->handlePacket(QNCloudTest::responsePart(id, s, "x"));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"fail Overflow"});
    relay->http->handlePacket(QNCloudTest::responsePart(id, 0, "HTTP/1.1 200 OK\r\n\r\n"));
    relay->step(200);
    EXPECT_EQ(delegate->events, std::vector<std::string>{"fail Overflow"});
    loader->clearDelegate();
    stream->clearDelegate();
}

}  // namespace
