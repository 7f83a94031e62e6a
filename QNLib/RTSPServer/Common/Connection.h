// The connection of one RTSP player on a TCP socket: it reads every request that arrives (and
// skips the player's interleaved RTCP reports), hands each to its delegate, and writes replies and
// interleaved RTP through an asynchronous send queue, so a slow player never holds up the
// service thread. A head that is not complete within the request time-out from its first byte, or
// a queue that makes no progress within the write time-out, closes it; between requests it waits
// as long as the player likes. Runs on the recorder service thread; held by shared pointers, every
// pending operation holds one.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/IConnectionFactory.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/RTSPServer/Common/RequestReader.h"

namespace QNLib::HttpServer {
class IConnectionDelegate;
}

namespace QNLib::RtspServer {

class Connection final : public HttpServer::IConnection, public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::io_context& loop, HttpServer::IConnectionDelegate* delegate,
               const HttpServer::ConnectionLimits& limits);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    boost::system::error_code start() override;
    // Closes once the queued bytes are written; nothing is read or queued afterwards.
    boost::system::error_code close() override;
    boost::asio::ip::tcp::socket* socket() override { return &socket_; }
    // RTSP replies are written whole through sendBodyChunk: nothing to do.
    boost::system::error_code sendHeaders(int status, const HttpServer::HeaderList& headers) override;
    // Queues one copy of the ranges; ECONNABORTED once the connection is closed or closing.
    boost::system::error_code sendBodyChunk(const HttpServer::ByteRanges& body) override;
    bool canSend() override { return !closed_ && !closeAfterSend_; }
    bool isClosed() const override { return closed_; }
    size_t sendQueueSize() const override { return queue_.size(); }
    size_t sendQueueBytes() const override { return queueBytes_; }
    bool setWrittenHandler(HttpServer::WrittenHandler handler) override;
    void detachDelegate() override { delegate_ = nullptr; }
    // Since the accept, or the last request handed on.
    std::chrono::steady_clock::time_point waitingSince() const override { return waitingSince_; }
    void signedIn() override;

    // The player's address as text ("" before start or when it could not be read).
    const std::string& remoteAddress() const { return remoteAddress_; }

private:
    using Clock = std::chrono::steady_clock;

    void startRead();
    void onRead(const boost::system::error_code& error, size_t count);
    void handleItems();
    void startWrite();
    void onWrite(const boost::system::error_code& error, size_t count);
    void updateTimer();
    void onTimer(const boost::system::error_code& error);
    void reportError(const boost::system::error_code& error);
    // Closes at once, queued bytes dropped: the socket, then the delegate's onConnectionClosed.
    void closeNow();

    boost::asio::ip::tcp::socket socket_;
    HttpServer::IConnectionDelegate* delegate_;
    RequestReader reader_;
    HttpServer::Request request_;
    std::string remoteAddress_;
    bool closed_ = false;
    bool closeAfterSend_ = false;
    bool signedIn_ = false;
    Clock::time_point waitingSince_ = Clock::now();
    HttpServer::WrittenHandler writtenHandler_;
    std::deque<std::vector<uint8_t>> queue_;
    size_t queueBytes_ = 0;
    // Bytes of the first queued piece already written.
    size_t writeOffset_ = 0;
    bool writing_ = false;
    std::chrono::milliseconds requestTimeout_;
    std::chrono::milliseconds writeTimeout_;
    // By when the head being received must be complete, and the queue must have moved.
    Clock::time_point requestDeadline_ = Clock::time_point::max();
    Clock::time_point writeDeadline_ = Clock::time_point::max();
    boost::asio::steady_timer timer_;
    bool timerRunning_ = false;
    Clock::time_point timerDue_ = Clock::time_point::max();
};

// Makes the RTSP server's connections, protocol "RTSP", with the limits it holds.
class ConnectionFactory final : public HttpServer::IConnectionFactory {
public:
    explicit ConnectionFactory(const HttpServer::ConnectionLimits& limits = {});
    std::shared_ptr<HttpServer::IConnection> createConnection(
        const BoostIoServicePtr& loop, HttpServer::IConnectionDelegate* delegate) override;
    const std::string& protocolName() const override;

private:
    HttpServer::ConnectionLimits limits_;
};

}  // namespace QNLib::RtspServer
