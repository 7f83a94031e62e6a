// A plain two-way TCP connection behind the loader interface: every received byte goes to the
// delegate through the receive buffer, and write sends in call order. It knows no protocol; the
// RTSP client runs RTSP and interleaved RTP over it. Made by AsioUrlLoaderFactory::createTcpLoader.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"

namespace QNLib::Network::Client {

class TcpUrlLoader : public IUrlLoader, public std::enable_shared_from_this<TcpUrlLoader> {
public:
    // The receive buffer holds at most this much; reads fill only the room left below it, so
    // TCP holds back what the delegate has not consumed yet.
    static constexpr size_t kMaxReceiveBytes = 1024 * 1024;
    static constexpr size_t kMinFreeBytes = 4096;

    // Throws std::invalid_argument("delegate") for a null delegate or service. A timeout of 3 s
    // or more turns on the silence watchdog, which ends the exchange after timeoutSeconds / 3
    // silent periods of 3 s (see AsioUrlLoaderFactory::createTcpLoader).
    TcpUrlLoader(IUrlLoaderDelegatePtr delegate, BoostIoServicePtr service, int key, void* userData,
                 int timeoutSeconds);
    ~TcpUrlLoader() override;
    TcpUrlLoader(const TcpUrlLoader&) = delete;
    TcpUrlLoader& operator=(const TcpUrlLoader&) = delete;

    // Resolves host (IPv4 only) and connects; then urlLoaderConnected, and reading starts.
    // Failures: "could not resolve address", "could not connect".
    void connect(const std::string& host, int port);

    int getKey() const override { return key_; }
    void* getUserData() const override { return userData_; }
    bool isCancelled() const override { return cancelled_; }
    Util::CircularBuffer& getResponseData() override { return receiveBuffer_; }
    const std::string& getBoundary() const override;
    std::string getUrl() const override { return {}; }
    int getLocalAddress(std::string& address, int& port) const override;
    int getRemoteAddress(std::string& address, int& port) const override;
    bool areResponseHeadersComplete() const override { return false; }
    const ResponseHeaders& getResponseHeaders() const override;
    void cancel() override;
    int write(const void* bytes, int length) override;

private:
    void onResolved(const boost::system::error_code& ec,
                    boost::asio::ip::tcp::resolver::results_type results);
    void onConnected(const boost::system::error_code& ec);
    // Starts a read when none is pending and the buffer has room below its maximum.
    void maybeRead();
    void onRead(const boost::system::error_code& ec, size_t count);
    void doWrite();
    void onWritten(const boost::system::error_code& ec, size_t count);
    // The watchdog's end: close the socket and report the silence.
    void onSilence();
    void fail(const char* message, const boost::system::error_code& ec);

    bool cancelled_ = false;
    IUrlLoaderDelegatePtr delegate_;
    int key_;
    void* userData_;
    int watchdogPeriods_;  // timeout / 3; not 0: the watchdog is used
    BoostIoServicePtr ioService_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::resolver resolver_;
    Util::CircularBuffer receiveBuffer_;
    SilenceWatchdog watchdog_;
    std::deque<std::shared_ptr<std::vector<uint8_t>>> writeBuffers_;
    bool connected_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool peerClosed_ = false;  // urlLoaderComplete was called: no further callback
    bool timedOut_ = false;    // the watchdog closed the socket
    std::string peer_;         // host:port, for the log lines
};

}  // namespace QNLib::Network::Client
