// The HTTP connection over a byte stream that the plain HTTP, HTTPS and UNIX-socket connections
// share: it reads a request, hands it to its delegate, then writes what its users queue. A reply
// whose length its head gives (Content-Length) leaves an HTTP/1.1 connection open for the next
// request, unless the client said "Connection: close", the connection has carried its cap of
// requests or its server is stopping; every other reply says "Connection: close" and ends it.
// Requests are parsed in order, one at a time; bytes of a next request wait in the buffer until
// the reply before them is written.
//
// Each request's users get a handle of their own on the connection, which stops working when that
// request's reply has ended: a responder kept too long cannot write into the next reply.
//
// Time-outs: a request must arrive whole within the request time-out of its first byte (of the
// accept for the first, the TLS handshake included); a kept connection waits the idle time-out
// for that first byte; a queued reply that makes no progress within the write time-out closes it.
// A refused request (a head too large, a malformed one) is answered with its status and closes.
// Runs on the recorder service thread; held by shared pointers, every pending operation holds one.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"

namespace QNLib::HttpServer {

class IConnectionDelegate;

template <class Stream>
class StreamConnection : public IConnection, public std::enable_shared_from_this<StreamConnection<Stream>> {
public:
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    boost::system::error_code start() override;
    // Ends the reply: the connection reads the next request once the reply is written, or closes
    // then when the reply does not keep it open.
    boost::system::error_code close() override;
    boost::asio::ip::tcp::socket* socket() override;
    // The head, with "Connection: close" added unless the reply keeps the connection open
    // ("Connection: keep-alive" for an HTTP/1.0 client that asked for it).
    boost::system::error_code sendHeaders(int status, const HeaderList& headers) override;
    boost::system::error_code sendBodyChunk(const ByteRanges& body) override;
    // The head and the body as one piece, written at once, then close.
    boost::system::error_code sendAndClose(int status, const HeaderList& headers, const ByteRanges& body) override;
    bool isClosed() const override { return closed_; }
    size_t sendQueueSize() const override { return data_.sendBufferCount(); }
    size_t sendQueueBytes() const override { return data_.sendBufferBytes(); }
    void setLastRequest(const std::string& path) override;
    void detachDelegate() override { delegate_ = nullptr; }
    bool setWrittenHandler(WrittenHandler handler) override;
    std::chrono::steady_clock::time_point waitingSince() const override;
    void signedIn() override;

    // Requests whose replies have begun, the one being served included.
    int requestCount() const { return requests_; }

protected:
    // extra: what the stream takes after the loop (the TLS context).
    template <class... Extra>
    StreamConnection(boost::asio::io_context& loop, IConnectionDelegate* delegate,
                     const ConnectionLimits& limits, Extra&... extra)
        : stream_(loop, extra...), delegate_(delegate), limits_(limits), timer_(loop) {}
    ~StreamConnection() override;

    // What start does once the request deadline is set: the plain connection reads, the TLS one
    // shakes hands first.
    virtual void begin() = 0;
    // A read failed: each connection kind decides what to report.
    virtual void onReadError(const boost::system::error_code& error) = 0;

    void startRead();
    // What arrived is in data(): the HTTP connections parse their requests; other protocols read
    // their own framing and call requestArrived once the request is whole.
    virtual void processInput();
    // The request is whole: its time-out ends.
    void requestArrived();
    ConnectionData& data() { return data_; }
    // The delegate's onConnectionError, when there is one.
    void reportError(const boost::system::error_code& error);
    // Closes at once, queued bytes dropped: the socket, then the delegate's onConnectionClosed.
    void closeNow();

    Stream stream_;
    IConnectionDelegate* delegate_;
    std::string lastRequest_;
    // Whether the destructor logs a long-lived request's closing (the plain connection does).
    bool logsClosing_ = true;

private:
    using Clock = std::chrono::steady_clock;
    class Handle;

    void onRead(const boost::system::error_code& error, size_t count);
    // Hands the complete request in data() to the delegate through a fresh handle.
    void passRequest();
    // Answers a refused request with its status and closes.
    void refuse(int status);
    // After a refusal: the sending side ends, and what the client still sends is read and dropped
    // for a moment, so that it reads the answer rather than a reset.
    void linger();
    void drain();
    // The reply has ended and is written: the next request is read (from the bytes buffered first).
    void beginNextRequest();
    // Queues bytes of the reply (the head included); ECONNABORTED once closed. The write begins
    // with the next turn of the loop, so that what else is queued in this one joins it.
    boost::system::error_code queue(const ByteRanges& ranges);
    // The head text of a reply (with the Connection header it needs), and the reply's state set.
    boost::system::error_code startReply(int status, const HeaderList& headers, std::string& head);
    void startWrite();
    void onWrite(const boost::system::error_code& error, size_t count);
    void updateTimer();
    void onTimer(const boost::system::error_code& error);

    bool closed_ = false;
    bool closeAfterSend_ = false;
    ConnectionLimits limits_;
    WrittenHandler writtenHandler_;
    ConnectionData data_;
    int32_t lastRequestTime_ = static_cast<int32_t>(std::time(nullptr));
    uint32_t bytesSent_ = 0;
    // Bytes of the first queued item already written.
    size_t writeOffset_ = 0;
    bool writing_ = false;

    // The request being served and its reply.
    std::shared_ptr<Handle> handle_;
    int requests_ = 0;
    bool replyKeepsOpen_ = false;  // its head left the connection open
    bool replyEnded_ = false;      // close came for a reply that keeps the connection open
    bool mustClose_ = false;       // the next head says "Connection: close" whatever it is
    int64_t replyBodyLength_ = -1;
    uint64_t replyBodySent_ = 0;
    bool continueSent_ = false;
    bool signedIn_ = false;
    Clock::time_point waitingSince_ = Clock::now();

    boost::asio::steady_timer timer_;
    bool timerRunning_ = false;
    Clock::time_point timerDue_ = Clock::time_point::max();
    // By when the request being received must be complete (or, when kept open, begin), and the
    // queue must have moved.
    Clock::time_point readDeadline_ = Clock::time_point::max();
    Clock::time_point writeDeadline_ = Clock::time_point::max();
    // Kept open and waiting for the first byte of the next request.
    bool idle_ = false;
    bool lingering_ = false;
};

}  // namespace QNLib::HttpServer
