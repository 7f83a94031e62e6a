// The core that the HTTP and HTTPS loaders share: the request, the receive buffer and the reply
// parser, the silence watchdog and the exchange deadlines, the one authentication retry and the decision,
// after each read, whether to read on, retry, complete or fail. The loaders own the sockets and act on that
// decision; all of it runs on the I/O service's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Network/Client/UrlLoader/HttpLoaderParser.h"
#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"

namespace QNLib::Network::Client {

class BaseUrlLoader {
public:
    static constexpr size_t kMaxReceiveBytes = 16 * 1024 * 1024;
    static constexpr size_t kMinFreeBytes = 4096;
    // A challenge is answered only when its header block ends within this many bytes.
    static constexpr size_t kMaxChallengeHeaderBytes = 10240;

    // What the loader does after a read.
    enum class NextStep {
        Read,      // read again
        Retry,     // answer the challenge on a new connection (prepareRetry ran)
        Finished,  // the delegate has been told (or the loader was cancelled): cancel
    };

    // Throws std::invalid_argument("delegate") for a null delegate or service.
    BaseUrlLoader(IUrlLoaderDelegatePtr delegate, HttpServer::Request request, BoostIoServicePtr service,
                  int key, void* userData, const ExchangeDeadlines& deadlines = {});
    BaseUrlLoader(const BaseUrlLoader&) = delete;
    BaseUrlLoader& operator=(const BaseUrlLoader&) = delete;

    // Host and port from the request's URL; -1 when it names no host.
    int splitRequestUrl(int defaultPort);
    // The request text into requestBuffer_; 0, or -1 after logging (the loader then fails with a
    // zero error).
    int buildRequest();
    // The room to read into at receiveBuffer_.writePtr(); 0 when the buffer is at its maximum.
    size_t prepareRead();

    // One completed read of count bytes. normalEnd: ec is the peer's close (end of file, reset,
    // for TLS a short read). Calls the delegate as the reply requires.
    NextStep handleRead(const IUrlLoaderPtr& self, const boost::system::error_code& ec, size_t count,
                        bool normalEnd);
    // Logs the failure (once, with the URL fit for logs) and tells the delegate. A zero ec still
    // fails; reason names what happened.
    NextStep reportFailure(const IUrlLoaderPtr& self, const boost::system::error_code& ec,
                           const char* reason);

    // What ends an exchange that runs too long: a zero code for silence, timed_out for a
    // deadline; reason names which.
    using TimeoutHandler = std::function<void(const boost::system::error_code& ec, const char* reason)>;
    // Once the connection is up: starts the 3-second periods, of which the fourth consecutive one
    // without a completed read, handshake or write (touch) ends the exchange, and the deadlines,
    // counted from now. onTimeout holds the loader alive.
    void armWatchdog(TimeoutHandler onTimeout);
    void stopWatchdog();
    void touch() { watchdog_.touch(); }
    bool isWatchdogArmed() const { return watchdog_.isArmed(); }

    // The response data: for a chunked reply the header block and the de-chunked body, else the
    // receive buffer.
    Util::CircularBuffer& responseData();
    const std::string& boundary() const;

    bool cancelled_ = false;
    IUrlLoaderDelegatePtr delegate_;
    int key_;
    void* userData_;
    HttpServer::Request request_;
    bool authRetryDone_ = false;
    BoostIoServicePtr ioService_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::streambuf requestBuffer_;
    Util::CircularBuffer receiveBuffer_;
    std::string host_;
    int port_ = 0;
    SilenceWatchdog watchdog_;
    ExchangeDeadlines deadlines_;
    DeadlineTimer deadline_;
    HttpLoaderParser parser_;
    // Bytes read since the last (re)start: the Content-Length check at the peer's close counts
    // bytes received, whatever a delegate consumed since.
    uint64_t bytesReceived_ = 0;
    std::string logUrl_;  // the URL without user information or password
    DeadlineTimer::Clock::time_point requestStart_;
    DeadlineTimer::Clock::time_point
        progressStart_;           // a stream's last boundary, or the start of its byte count
    uint64_t progressBytes_ = 0;  // a stream's body bytes since progressStart_
    std::string boundaryTail_;    // the last bytes seen, for a boundary split between reads

private:
    using Clock = DeadlineTimer::Clock;

    // A reply whose end the loader cannot foresee: multipart, or without length and not chunked.
    bool isStreamReply() const;
    bool countsBoundaries() const { return parser_.isMultipart() && !parser_.getBoundary().empty(); }
    Clock::time_point dueAt();
    std::string dueReason() const;
    // The response-data bytes of this read from offset from on, for the stream's progress.
    void noteStreamProgress(size_t from);

    bool retryWithAuthentication();
    void prepareRetry();
    NextStep complete(const IUrlLoaderPtr& self);
    NextStep finishAtClose(const IUrlLoaderPtr& self, const boost::system::error_code& ec);
};

}  // namespace QNLib::Network::Client
