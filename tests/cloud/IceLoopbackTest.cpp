// Two ICE ends on loopback, 127.0.0.1 and 127.0.0.2, each with its socket, its own fragment and
// password, its CandidatePairs and an answering loop like the channels' (the fragment, the
// MESSAGE-INTEGRITY, addRemoteEndpoint, the response). They exchange texts written by generateSdp
// and read by ServerSDPParser. The clock is the test's, stepped by 0.1 s like the channels' timer
// once every datagram sent has been received, so that no step depends on how fast the machine is.
#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <map>
#include <set>

#include "QNLib/Network/ICE/QNCandidatePairs.h"
#include "tests/cloud/CloudTestSupport.h"
#include "tests/support/LoopDriver.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace QNLib::Network::ICE;
using QNCloudTest::Bytes;
using QNCloudTest::FakeClock;
using QNCloudTest::view;
using QNLib::Network::STUN::StunMessage;
using namespace std::chrono_literals;

// Every socket of a test, and how many datagrams each was sent and has read.
class Loopback {
public:
    using Handler = std::function<void(const Bytes&, const udp::endpoint&)>;

    void add(udp::socket& socket, Handler handler) {
        ports_[socket.local_endpoint()] = Port{&socket, std::move(handler)};
    }
    void send(udp::socket& from, const Bytes& bytes, const udp::endpoint& to) {
        boost::system::error_code ec;
        from.send_to(asio::buffer(bytes), to, 0, ec);
        if (auto port = ports_.find(to); !ec && port != ports_.end()) ++port->second.sent;
    }
    // Reads and handles datagrams until every socket has read what was sent to it.
    testing::AssertionResult deliver() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::array<uint8_t, 65536> buffer{};
        for (;;) {
            std::vector<pollfd> waiting;
            for (auto& [endpoint, port] : ports_) {
                if (port.read < port.sent) waiting.push_back({port.socket->native_handle(), POLLIN, 0});
            }
            if (waiting.empty()) return testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() > deadline)
                return testing::AssertionFailure() << "datagrams lost";
            if (poll(waiting.data(), waiting.size(), 50) <= 0) continue;
            for (auto& [endpoint, port] : ports_) {
                boost::system::error_code ec;
                if (port.socket->available(ec) == 0) continue;
                udp::endpoint from;
                const size_t n = port.socket->receive_from(asio::buffer(buffer), from, 0, ec);
                if (ec) continue;
                ++port.read;
                if (port.handler) port.handler(Bytes(buffer.begin(), buffer.begin() + n), from);
            }
        }
    }
    int readBy(const udp::socket& socket) const { return ports_.at(socket.local_endpoint()).read; }

private:
    struct Port {
        udp::socket* socket = nullptr;
        Handler handler;
        int sent = 0;
        int read = 0;
    };
    std::map<udp::endpoint, Port> ports_;
};

// One end: its socket on ip, its credentials, its pairs and its answering loop.
class End {
public:
    End(asio::io_context& io, Loopback& net, const FakeClock& clock, const char* ip, std::string fragment)
        : socket_(io, udp::endpoint(asio::ip::make_address_v4(ip), 0)),
          net_(net),
          fragment_(std::move(fragment)),
          password_(fragment_ + "Password0123456789"),
          pairs_(clock.clock()) {
        net_.add(socket_, [this](const Bytes& bytes, const udp::endpoint& from) { receive(bytes, from); });
    }

    std::string sdp() const {
        SdpInfo info;
        info.username = fragment_;
        info.password = password_;
        info.hostAddresses = {socket_.local_endpoint().address().to_v4().to_uint()};
        info.basePort = socket_.local_endpoint().port();
        return generateSdp(info);
    }
    void startChecks(const std::string& remoteSdp) {
        int result = -1;
        ServerSDPParser parser(remoteSdp, result);
        ASSERT_EQ(result, 0);
        pairs_.setCandidates(parser.getCandidates(), parser.getUsername(), fragment_, parser.getPassword());
    }
    void step() {
        std::vector<SendPacket> packets;
        pairs_.getPacketsToSend(packets);
        for (const auto& packet : packets) net_.send(socket_, packet.bytes, packet.endpoint);
    }

    udp::endpoint endpoint() const { return socket_.local_endpoint(); }
    const CandidatePairs& pairs() const { return pairs_; }
    const std::string& fragment() const { return fragment_; }
    int answered() const { return answered_; }
    int refused() const { return refused_; }
    // Answers to drop instead of sending.
    int dropAnswers = 0;

private:
    void receive(const Bytes& bytes, const udp::endpoint& from) {
        if (QNLib::Network::STUN::isBindingRequest(view(bytes))) {
            StunMessage request;
            StunMessage response;
            if (readConnectivityCheck(view(bytes), from, fragment_, password_, request, response) != 0) {
                ++refused_;
                return;
            }
            pairs_.addRemoteEndpoint(from);
            if (dropAnswers > 0) {
                --dropAnswers;
                return;
            }
            ++answered_;
            net_.send(socket_, response.bytes(), from);
        } else {
            pairs_.handleResponse(view(bytes));
        }
    }

    udp::socket socket_;
    Loopback& net_;
    std::string fragment_;
    std::string password_;
    CandidatePairs pairs_;
    int answered_ = 0;
    int refused_ = 0;
};

class IceLoopback : public testing::Test {
protected:
    // Steps both ends every 0.1 s of the test's clock until done() holds.
    testing::AssertionResult runUntil(const std::function<bool()>& done, uint64_t limitMs = 20'000) {
        while (clock_.elapsedMs() < limitMs) {
            a_.step();
            b_.step();
            if (auto delivered = net_.deliver(); !delivered) return delivered;
            if (done()) return testing::AssertionSuccess();
            clock_.advanceMs(100);
        }
        return testing::AssertionFailure() << "no result after " << limitMs << " ms";
    }
    bool aFinished() const { return a_.pairs().isFinished(); }

    asio::io_context io_;
    FakeClock clock_;
    Loopback net_;
    End a_{io_, net_, clock_, "127.0.0.1", "alfaaa"};
    End b_{io_, net_, clock_, "127.0.0.2", "bravoo"};
};

TEST_F(IceLoopback, BothSidesPickTheOthersHostEndpoint) {
    a_.startChecks(b_.sdp());
    b_.startChecks(a_.sdp());
    ASSERT_TRUE(runUntil([&] { return a_.pairs().isFinished() && b_.pairs().isFinished(); }));
    EXPECT_EQ(a_.pairs().getBestEndpoint(), b_.endpoint());
    EXPECT_EQ(b_.pairs().getBestEndpoint(), a_.endpoint());
    // Each check came from the other's host candidate: nothing was learned.
    EXPECT_EQ(a_.pairs().getPairs().size(), 1u);
    EXPECT_EQ(b_.pairs().getPairs().size(), 1u);
    EXPECT_EQ(a_.refused() + b_.refused(), 0);
    // The address each saw is the other's own.
    EXPECT_EQ(a_.pairs().getPairs()[0]->getRequest().getFoundAddress(), a_.endpoint());
}

TEST_F(IceLoopback, LostAnswersGiveANewTransactionPerAttemptAndALaterSuccess) {
    b_.dropAnswers = 3;
    a_.startChecks(b_.sdp());
    // B checks nothing itself: only A's checks and B's answers travel.
    ASSERT_TRUE(runUntil([&] { return aFinished(); }));
    const auto& request = a_.pairs().getPairs().at(0)->getRequest();
    ASSERT_TRUE(request.isSucceeded());
    const auto& sent = request.getSentMessages();
    ASSERT_EQ(sent.size(), 4u);
    std::set<Bytes> ids;
    for (const auto& message : sent) ids.insert(QNCloudTest::transactionId(message));
    EXPECT_EQ(ids.size(), 4u);
    // Sent at 0, 0.3, 0.8 and 1.6 s on the 0.1 s steps; the fourth was answered.
    EXPECT_EQ(request.getSucceessTime().getTicks(), sent[3].getCreated().getTicks());
    EXPECT_EQ(a_.pairs().getBestEndpoint(), b_.endpoint());
    EXPECT_EQ(b_.answered(), 1);
}

TEST_F(IceLoopback, ChecksWithoutIntegrityFromAThirdSocketGetNoAnswerAndAddNoPair) {
    a_.startChecks(b_.sdp());
    udp::socket stranger(io_, udp::endpoint(asio::ip::make_address_v4("127.0.0.3"), 0));
    net_.add(stranger, nullptr);
    // The right fragment, as anyone who saw a check in clear knows it; no or a guessed key.
    const std::string name = a_.fragment() + ":strngr";
    for (const std::string& key : {std::string(), std::string("guessedPassword")}) {
        for (bool nominate : {false, true}) {
            StunMessage check;
            ASSERT_EQ(check.initBindingRequest(name, nominate, key), 0);
            net_.send(stranger, check.bytes(), a_.endpoint());
        }
    }
    ASSERT_TRUE(net_.deliver());
    EXPECT_EQ(a_.refused(), 4);
    EXPECT_EQ(a_.answered(), 0);
    EXPECT_EQ(net_.readBy(stranger), 0);
    boost::system::error_code ec;
    EXPECT_EQ(stranger.available(ec), 0u);
    // Only B's candidate is a pair: the stranger is not checked, so no checks go its way.
    ASSERT_EQ(a_.pairs().getPairs().size(), 1u);
    EXPECT_EQ(a_.pairs().getPairs()[0]->getEndpoint(), b_.endpoint());
}

TEST_F(IceLoopback, ACandidateOnAClosedPortFailsAfterItsNinthCheck) {
    const int closed = QNTest::closedPort();
    // First in the list, so that the pass waits for it.
    std::string text = b_.sdp();
    text.insert(text.find("a=candidate:"),
                "a=candidate:9 1 UDP 2130706430 127.0.0.2 " + std::to_string(closed) + " typ host\r\n");
    a_.startChecks(text);
    ASSERT_TRUE(runUntil([&] { return aFinished(); }));
    ASSERT_EQ(a_.pairs().getPairs().size(), 2u);
    const auto& dead = a_.pairs().getPairs()[0]->getRequest();
    EXPECT_EQ(a_.pairs().getPairs()[0]->getEndpoint().port(), closed);
    EXPECT_TRUE(dead.isCompleted());
    EXPECT_FALSE(dead.isSucceeded());
    EXPECT_EQ(dead.getSentMessages().size(), 9u);
    // The pass ends at the step after the ninth check (9.2 s on the 0.1 s steps).
    EXPECT_EQ(clock_.elapsedMs(), 9300u);
    EXPECT_EQ(a_.pairs().getBestEndpoint(), b_.endpoint());
}

}  // namespace
