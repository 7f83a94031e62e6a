// The one-request connection over a byte stream that the plain HTTP and HTTPS connections share:
// it reads until one request is complete, hands it to its delegate, then writes what its users
// queue and closes once the reply is written. A request that does not arrive within the request
// time-out, or a reply that makes no progress within the write time-out, closes it.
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
    boost::system::error_code close() override;
    boost::asio::ip::tcp::socket* socket() override;
    boost::system::error_code sendHeaders(int status, const HeaderList& headers) override;
    boost::system::error_code sendBodyChunk(const ByteRanges& body) override;
    bool isClosed() const override { return closed_; }
    size_t sendQueueSize() const override { return data_.sendBufferCount(); }
    size_t sendQueueBytes() const override { return data_.sendBufferBytes(); }
    void setLastRequest(const std::string& path) override;
    void detachDelegate() override { delegate_ = nullptr; }
    bool setWrittenHandler(WrittenHandler handler) override;

protected:
    // extra: what the stream takes after the loop (the TLS context).
    template <class... Extra>
    StreamConnection(boost::asio::io_context& loop, IConnectionDelegate* delegate,
                     const ConnectionLimits& limits, Extra&... extra)
        : stream_(loop, extra...),
          delegate_(delegate),
          requestTimeout_(limits.requestTimeout),
          writeTimeout_(limits.writeTimeout),
          timer_(loop) {}
    ~StreamConnection() override;

    // What start does once the request deadline is set: the plain connection reads, the TLS one
    // shakes hands first.
    virtual void begin() = 0;
    // A read failed: each connection kind decides what to report.
    virtual void onReadError(const boost::system::error_code& error) = 0;

    void startRead();
    // What arrived is in data(): the HTTP connections parse their one request; other protocols
    // read their own framing and call requestArrived once the request is whole.
    virtual void processInput();
    // The request time-out is over: the request is whole.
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

    void onRead(const boost::system::error_code& error, size_t count);
    void startWrite();
    void onWrite(const boost::system::error_code& error, size_t count);
    // Sets the time by which the connection must have progressed, and starts the timer if idle.
    void setDeadline(Clock::time_point deadline);
    void onDeadline(const boost::system::error_code& error);

    bool closed_ = false;
    bool closeAfterSend_ = false;
    WrittenHandler writtenHandler_;
    ConnectionData data_;
    int32_t lastRequestTime_ = static_cast<int32_t>(std::time(nullptr));
    uint32_t bytesSent_ = 0;
    // Bytes of the first queued item already written.
    size_t writeOffset_ = 0;
    std::chrono::milliseconds requestTimeout_;
    std::chrono::milliseconds writeTimeout_;
    boost::asio::steady_timer timer_;
    bool timerRunning_ = false;
    Clock::time_point requestDeadline_ = Clock::time_point::max();
    Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace QNLib::HttpServer
