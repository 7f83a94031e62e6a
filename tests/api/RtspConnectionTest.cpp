// The RTSP connection on a real socket: its written-piece hook hears every piece and the close,
// a head that stops half-way is closed after the request time-out, and a connection that only
// waits between requests stays open.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "QNLib/HttpServer/Common/IConnectionDelegate.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/RTSPServer/Common/Connection.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/support/LoopDriver.h"

namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

// Records what the connection reports, so a test can poll it as a runUntil condition: request
// methods in order of arrival, and whether the close was heard. Errors are dropped, so a test sees
// a connection end only through closed.
class Delegate : public QNLib::HttpServer::IConnectionDelegate {
public:
    void onConnectionError(const std::shared_ptr<QNLib::HttpServer::IConnection>&,
                           const boost::system::error_code&) override {}
    void onRequest(const std::shared_ptr<QNLib::HttpServer::IConnection>&,
                   QNLib::HttpServer::Request& r) override {
        methods.push_back(r.method);
    }
    void onConnectionClosed(const std::shared_ptr<QNLib::HttpServer::IConnection>&) override {
        closed = true;
    }
    std::vector<std::string> methods;
    bool closed = false;
};

class RtspConnectionTest : public testing::Test {
protected:
    // A connection accepted from a client socket of the test's own.
    void open(std::chrono::milliseconds requestTimeout) {
        // Only the request time-out is set by the test; the other limits keep their defaults.
        QNLib::HttpServer::ConnectionLimits limits;
        limits.requestTimeout = requestTimeout;
        connection_ = std::make_shared<QNLib::RtspServer::Connection>(*loop_, &delegate_, limits);
        // Port 0 lets the system pick a free port, which local_endpoint() then gives to the
        // client.
        tcp::acceptor acceptor(*loop_, {boost::asio::ip::make_address("127.0.0.1"), 0});
        // One thread is enough for both ends: the kernel completes the blocking connect from the
        // listen queue before accept() is called.
        client_.connect(acceptor.local_endpoint());
        // The accepted socket is the connection's own, so start() must come after this, once there
        // is a peer.
        acceptor.accept(*connection_->socket());
        connection_->start();
    }

    QNLib::ServiceThreadScope serviceThread_;
    std::shared_ptr<boost::asio::io_context> loop_ = std::make_shared<boost::asio::io_context>();
    // Never run: the client side uses blocking calls only, so just loop_ drives the connection
    // under test.
    boost::asio::io_context clientLoop_;
    tcp::socket client_{clientLoop_};
    Delegate delegate_;
    // Declared last and so released first, before the delegate and the loop it was given by
    // pointer and reference.
    std::shared_ptr<QNLib::RtspServer::Connection> connection_;
};

TEST_F(RtspConnectionTest, WrittenHandlerHearsEveryPieceAndTheClose) {
    open(30s);
    std::vector<std::pair<size_t, bool>> heard;
    ASSERT_TRUE(connection_->setWrittenHandler(
        [&](size_t bytes, bool closed) { heard.emplace_back(bytes, closed); }));
    const std::string a(100, 'a');
    const std::string b(300000, 'b');
    connection_->sendBodyChunk({boost::asio::buffer(a)});
    // Two buffers in one call make one piece: the queue holds 2 entries, but 100 + 300000 + 100 =
    // 300200 bytes.
    connection_->sendBodyChunk({boost::asio::buffer(b), boost::asio::buffer(a)});
    EXPECT_EQ(connection_->sendQueueSize(), 2u);
    EXPECT_EQ(connection_->sendQueueBytes(), 300200u);
    std::string received(300200, '\0');
    // The client reads on its own thread while this one runs the loop; otherwise a write larger
    // than the socket buffers could wait for ever.
    std::thread reader([&] { boost::asio::read(client_, boost::asio::buffer(received)); });
    // EXPECT, not ASSERT: returning here would destroy a joinable thread and terminate the
    // program.
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return heard.size() == 2; }, 60s, "pieces"));
    reader.join();
    EXPECT_EQ(received, a + b + a);
    EXPECT_EQ(connection_->sendQueueBytes(), 0u);
    connection_->close();
    // The loop isn't run after close(), so the handler must have been called from within it, with
    // 0 bytes and true.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0], std::make_pair(size_t{100}, false));
    EXPECT_EQ(heard[1], std::make_pair(size_t{300100}, false));
    EXPECT_EQ(heard[2], std::make_pair(size_t{0}, true));
    EXPECT_TRUE(connection_->isClosed());
    EXPECT_EQ(connection_->sendBodyChunk({boost::asio::buffer(a)}).value(), ECONNABORTED);
}

TEST_F(RtspConnectionTest, HalfAHeadIsClosedAfterTheRequestTimeOut) {
    open(1s);
    // The second head lacks its blank line, so only the first request reaches the delegate.
    boost::asio::write(client_,
                       boost::asio::buffer(std::string("OPTIONS rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n"
                                                       "OPTIONS rtsp://h/ RTSP/1.0\r\n")));
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return delegate_.closed; }, 60s, "closed"));
    EXPECT_EQ(delegate_.methods, std::vector<std::string>{"OPTIONS"});
}

TEST_F(RtspConnectionTest, WaitingBetweenRequestsIsNoTimeOut) {
    open(500ms);
    boost::asio::write(client_,
                       boost::asio::buffer(std::string("OPTIONS rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n")));
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return delegate_.methods.size() == 1; }, 60s, "request"));
    // Four request time-outs with nothing pending.
    QNTest::runFor(*loop_, 2s);
    EXPECT_FALSE(delegate_.closed);
    // A further request shows that the connection still reads and parses, which the closed flag
    // alone would not.
    boost::asio::write(
        client_, boost::asio::buffer(std::string("GET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 2\r\n\r\n")));
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return delegate_.methods.size() == 2; }, 60s, "second request"));
    EXPECT_FALSE(delegate_.closed);
}

}  // namespace
