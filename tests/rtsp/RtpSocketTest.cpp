// The RTP and RTCP sockets on 127.0.0.1: the even-port counter, bind retries, the camera-address
// check and closing while a datagram is under way. Ports are taken relative to the counter, since
// parallel test programs may hold the ports near its start.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "QNLib/Network/RTP/QNRtcpUdpSocket.h"
#include "QNLib/Network/RTP/QNRtpUdpSocket.h"
#include "tests/support/LoopDriver.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::ip::udp;
using QNLib::Network::RTP::RtcpSocket;
using QNLib::Network::RTP::UdpSocket;

// Keeps each delivered payload as text in arrival order, so a test can compare the whole vector
// and notice an extra, missing or reordered datagram.
class Datagrams : public QNLib::Network::RTP::IRTPSocketDelegate {
public:
    void onRtpPacket(const std::shared_ptr<QNLib::Network::RTP::IRTPSocket>& socket,
                     QNLib::Util::CircularBuffer& buffer) override {
        received.push_back(buffer.toString());
        // The payload is stored before the close, so the datagram that triggers it still counts as
        // received.
        if (closeOnFirst) socket->close();
    }
    std::vector<std::string> received;
    bool closeOnFirst = false;
};

class RtpSocketTest : public testing::Test {
protected:
    // Drives io_ until the condition holds, with a limit of five seconds; the text names what was
    // awaited when it does not.
    testing::AssertionResult runUntil(const std::function<bool()>& done, const std::string& what) {
        return QNTest::runUntil(io_, done, 5s, what);
    }

    // A datagram from a plain socket bound to the source address.
    void sendFrom(const std::string& source, int port, const std::string& payload) {
        // Source port 0 lets the system choose one, since only the source address matters to the
        // check. The send is synchronous, so consecutive calls send in the order they are written.
        udp::socket s(io_, udp::endpoint(boost::asio::ip::make_address(source), 0));
        s.send_to(boost::asio::buffer(payload), udp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                              static_cast<unsigned short>(port)));
    }

    // A plain socket (no address reuse) holding the port; false when another program has it.
    bool hold(udp::socket& s, int port) {
        // Both calls share one error code. If open fails, bind on the unopened socket fails too,
        // so the code still reports an error at the end.
        boost::system::error_code ec;
        s.open(udp::v4(), ec);
        s.bind(udp::endpoint(boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port)), ec);
        return !ec;
    }

    boost::asio::io_context io_;
    std::shared_ptr<Datagrams> delegate_ = std::make_shared<Datagrams>();
};

TEST_F(RtpSocketTest, TakesTheNextEvenPortsOfTheSharedCounter) {
    const int start = UdpSocket::portCounter();
    auto a = std::make_shared<UdpSocket>(delegate_);
    auto b = std::make_shared<UdpSocket>(delegate_);
    int portA = -1;
    int portB = -1;
    ASSERT_EQ(a->open(io_, 0, portA), 0);
    ASSERT_EQ(b->open(io_, 0, portB), 0);
    // Only the order is checked, not start + 2, because another program may hold that port and
    // push the result further up.
    EXPECT_GT(portA, start);
    EXPECT_EQ(portA % 2, 0);
    EXPECT_GT(portB, portA);
    EXPECT_EQ(portB % 2, 0);
    // The counter holds the port handed out last, not the next one to try.
    EXPECT_EQ(UdpSocket::portCounter(), portB);
    a->close();
    b->close();
}

TEST_F(RtpSocketTest, SkipsAPortThatIsTaken) {
    const int start = UdpSocket::portCounter();
    udp::socket taken(io_);
    // With a counter of 20000 this occupies 20002, so the earliest port open() can return is
    // 20004.
    hold(taken, start + 2);  // held by us or by someone else: taken either way
    auto s = std::make_shared<UdpSocket>(delegate_);
    int port = -1;
    ASSERT_EQ(s->open(io_, 0, port), 0);
    EXPECT_GE(port, start + 4);
    EXPECT_EQ(port % 2, 0);
    s->close();
}

TEST_F(RtpSocketTest, RequestedPortThatCannotBeBoundFailsWithOneLine) {
    // Binding to port 0 gives a port that is certain to be occupied for the rest of the test.
    udp::socket taken(io_, udp::endpoint(boost::asio::ip::address_v4::any(), 0));
    const int port = taken.local_endpoint().port();
    const int counter = UdpSocket::portCounter();
    QNTest::LogCapture log;
    auto s = std::make_shared<UdpSocket>(delegate_);
    // An arbitrary marker: a failed open() must leave the output argument as it was.
    int bound = 77;
    EXPECT_EQ(s->open(io_, port, bound), -1);
    EXPECT_EQ(bound, 77);
    EXPECT_EQ(UdpSocket::portCounter(), counter) << "a requested port leaves the counter alone";
    // A requested port is tried once, so exactly one line may come from the socket's source file.
    EXPECT_EQ(log.count("QNRtpUdpSocket.cpp"), 1u);
    EXPECT_EQ(log.count("+ " + std::to_string(port)), 1u);
    // 70000 does not fit in 16 bits and would become 4464 if merely narrowed, so it has to be
    // refused. The call comes after the log counts so that it cannot disturb them.
    EXPECT_EQ(s->open(io_, 70000, bound), -1);
}

TEST_F(RtpSocketTest, CounterStartsAgainAfterTheLastPort) {
    const int saved = UdpSocket::portCounter();
    // Two below the last port: the first open() takes kLastPort itself and the second one has to
    // wrap round.
    UdpSocket::setPortCounter(UdpSocket::kLastPort - 2);
    auto a = std::make_shared<UdpSocket>(delegate_);
    auto b = std::make_shared<UdpSocket>(delegate_);
    int portA = -1;
    int portB = -1;
    ASSERT_EQ(a->open(io_, 0, portA), 0);
    ASSERT_EQ(b->open(io_, 0, portB), 0);
    if (portA == UdpSocket::kLastPort) {  // unless another program holds 65534
        // The search after the wrap begins just above kFirstPort; the upper bound allows for ports
        // held by other programs within the permitted number of attempts.
        EXPECT_GE(portB, UdpSocket::kFirstPort + 2);
        EXPECT_LT(portB, UdpSocket::kFirstPort + 2 * UdpSocket::kBindAttempts);
    }
    EXPECT_LE(portA, UdpSocket::kLastPort);
    EXPECT_LE(portB, UdpSocket::kLastPort);
    a->close();
    b->close();
    UdpSocket::setPortCounter(saved);
}

TEST_F(RtpSocketTest, PassesOnlyTheCamerasDatagrams) {
    QNTest::LogCapture log;
    auto s = std::make_shared<UdpSocket>(delegate_);
    ASSERT_EQ(s->setPeerAddress("127.0.0.1"), 0);
    int port = -1;
    ASSERT_EQ(s->open(io_, 0, port), 0);
    sendFrom("127.0.0.2", port, "intruder one");
    sendFrom("127.0.0.2", port, "intruder two");
    // The accepted datagram goes last. Once it has arrived, the two before it have been handled as
    // well, so a vector holding only "camera" proves they were dropped.
    sendFrom("127.0.0.1", port, "camera");
    ASSERT_TRUE(runUntil([&] { return !delegate_->received.empty(); }, "the camera's datagram"));
    EXPECT_EQ(delegate_->received, std::vector<std::string>{"camera"});
    EXPECT_EQ(log.count("127.0.0.2"), 1u) << "one line per socket";
    s->close();

    // A host name is refused: the address has to be numeric.
    EXPECT_EQ(s->setPeerAddress("camera.local"), -1);
}

TEST_F(RtpSocketTest, WithoutTheCamerasAddressNothingPasses) {
    QNTest::LogCapture log;
    auto s = std::make_shared<UdpSocket>(delegate_);
    int port = -1;
    ASSERT_EQ(s->open(io_, 0, port), 0);
    sendFrom("127.0.0.1", port, "anyone");
    // Waiting for the log line shows that the datagram was read and turned away; an empty vector
    // alone could mean it had not been looked at yet.
    ASSERT_TRUE(runUntil([&] { return log.contains("no camera address set"); }, "the refusal's log line"));
    EXPECT_TRUE(delegate_->received.empty());
    s->close();
}

TEST_F(RtpSocketTest, ClosedSocketDeliversNothingMore) {
    auto s = std::make_shared<UdpSocket>(delegate_);
    s->setPeerAddress("127.0.0.1");
    int port = -1;
    ASSERT_EQ(s->open(io_, 0, port), 0);
    sendFrom("127.0.0.1", port, "late");
    s->close();  // the receive is under way, the datagram already waiting
    // restart() clears a stopped state, in which poll() would return without running anything.
    // poll() then runs the handlers that are ready, without blocking.
    io_.restart();
    io_.poll();
    EXPECT_TRUE(delegate_->received.empty());

    // A delegate that closes the socket from its callback and drops the last holder.
    delegate_->closeOnFirst = true;
    s = std::make_shared<UdpSocket>(delegate_);
    s->setPeerAddress("127.0.0.1");
    ASSERT_EQ(s->open(io_, 0, port), 0);
    // After the reset the test holds no strong reference, so the socket has to live on through its
    // own pending receive. Expiry shows that closing ended that chain.
    std::weak_ptr<UdpSocket> weak = s;
    s.reset();
    sendFrom("127.0.0.1", port, "one");
    sendFrom("127.0.0.1", port, "two");
    ASSERT_TRUE(runUntil([&] { return weak.expired(); }, "the socket's release"));
    // The second datagram must not be delivered, although it was sent before the loop ran.
    EXPECT_EQ(delegate_->received, std::vector<std::string>{"one"});
}

TEST_F(RtpSocketTest, RtcpSocketBindsAndDiscards) {
    udp::socket taken(io_, udp::endpoint(boost::asio::ip::address_v4::any(), 0));
    const int takenPort = taken.local_endpoint().port();
    auto held = std::make_shared<RtcpSocket>();
    // A port that cannot be bound gives -2, an invalid port number -1.
    EXPECT_EQ(held->open(io_, takenPort), -2);
    EXPECT_EQ(held->open(io_, -1), -1);

    // Borrows a free port from the system and releases it again, because this socket is told its
    // port and does not search for one.
    udp::socket probe(io_, udp::endpoint(boost::asio::ip::address_v4::any(), 0));
    const int port = probe.local_endpoint().port();
    probe.close();
    auto rtcp = std::make_shared<RtcpSocket>();
    ASSERT_EQ(rtcp->open(io_, port), 0);
    for (int i = 0; i < 3; ++i) sendFrom("127.0.0.1", port, std::string(2000, 'r'));
    std::weak_ptr<RtcpSocket> weak = rtcp;
    // Lets the socket read what is waiting before it is closed, so the discarding path runs
    // without a handler.
    io_.restart();
    io_.poll();
    rtcp->close();
    rtcp.reset();
    ASSERT_TRUE(runUntil([&] { return weak.expired(); }, "the socket's release"));
}

// Only the camera's datagrams reach the handler: a BYE from another host must not end a session.
TEST_F(RtpSocketTest, RtcpSocketHandsOnlyThePeersDatagrams) {
    udp::socket probe(io_, udp::endpoint(boost::asio::ip::address_v4::any(), 0));
    const int port = probe.local_endpoint().port();
    probe.close();
    std::vector<std::string> received;
    // The handler writes to a local by reference; that vector is declared before the socket and so
    // outlives it.
    auto rtcp = std::make_shared<RtcpSocket>([&](const uint8_t* data, size_t length) {
        received.emplace_back(reinterpret_cast<const char*>(data), length);
    });
    EXPECT_EQ(rtcp->setPeerAddress("not an address"), -1);
    ASSERT_EQ(rtcp->setPeerAddress("127.0.0.1"), 0);
    ASSERT_EQ(rtcp->open(io_, port), 0);
    // Sent first, so it would be at the front of the vector if it were let through.
    sendFrom("127.0.0.2", port, "intruder");
    sendFrom("127.0.0.1", port, "camera one");
    sendFrom("127.0.0.1", port, "camera two");
    ASSERT_TRUE(runUntil([&] { return received.size() >= 2; }, "the camera's datagrams"));
    EXPECT_EQ(received, (std::vector<std::string>{"camera one", "camera two"}));
    rtcp->close();
}

}  // namespace
