// The HTTPS loader: the plain loader's exchange over TLS. Certificates are verified only for
// hosts under the configured cloud domains (VerifiedHosts.h); cameras and recorders present
// self-signed certificates and are reached without verification, down to older protocol versions.
// Made and started by AsioUrlLoaderFactory::createLoader.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "QNLib/Network/Client/UrlLoader/BaseUrlLoader.h"

namespace QNLib::Network::Client {

class HttpsUrlLoader : public IUrlLoader, public std::enable_shared_from_this<HttpsUrlLoader> {
public:
    using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    // Throws std::invalid_argument("delegate") for a null delegate or service, and
    // boost::system::system_error when the default certificate paths cannot be loaded.
    HttpsUrlLoader(IUrlLoaderDelegatePtr delegate, HttpServer::Request request, BoostIoServicePtr service,
                   int key, void* userData, const ExchangeDeadlines& deadlines = {});
    ~HttpsUrlLoader() override;
    HttpsUrlLoader(const HttpsUrlLoader&) = delete;
    HttpsUrlLoader& operator=(const HttpsUrlLoader&) = delete;

    // Starts the exchange; call once, after construction, on the service thread. Throws
    // std::invalid_argument("Could not parse URI") when the URL names no host.
    void init();

    int getKey() const override { return base_.key_; }
    void* getUserData() const override { return base_.userData_; }
    bool isCancelled() const override { return base_.cancelled_; }
    Util::CircularBuffer& getResponseData() override { return base_.responseData(); }
    const std::string& getBoundary() const override { return base_.boundary(); }
    std::string getUrl() const override { return base_.request_.uri; }
    int getLocalAddress(std::string& address, int& port) const override;
    int getRemoteAddress(std::string& address, int& port) const override;
    bool areResponseHeadersComplete() const override { return base_.parser_.areResponseHeadersComplete(); }
    const ResponseHeaders& getResponseHeaders() const override { return base_.parser_.getHeaders(); }
    // Cancels at once; the TLS close is sent when no read or write is in flight, and the socket
    // is closed after one watchdog period at most, answered or not.
    void cancel() override;
    int write(const void* bytes, int length) override { return -1; }

private:
    void connect();
    void onConnected(const boost::system::error_code& ec);
    void onHandshake(const boost::system::error_code& ec);
    void onWritten(const boost::system::error_code& ec);
    void doRead();
    void onRead(const boost::system::error_code& ec, size_t count);
    void restart();
    void fail(const boost::system::error_code& ec, const char* reason);
    // Counts the stream operations in flight; when the loader was cancelled meanwhile, the
    // last one to end starts the TLS close.
    void operationEnded();
    void closeStream();
    void configurePeerVerification();

    BaseUrlLoader base_;
    std::shared_ptr<boost::asio::ssl::context> context_;
    std::shared_ptr<TlsStream> stream_;
    bool handshakeDone_ = false;
    int operationsInFlight_ = 0;
    bool closePending_ = false;
};

}  // namespace QNLib::Network::Client
