// The plain HTTP loader: one request and its reply on a new connection ("Connection: close"),
// with one retry when the server answers with a Basic or Digest challenge. Made and started by
// AsioUrlLoaderFactory::createLoader.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "QNLib/Network/Client/UrlLoader/BaseUrlLoader.h"

namespace QNLib::Network::Client {

class UrlLoader : public IUrlLoader, public std::enable_shared_from_this<UrlLoader> {
public:
    // Throws std::invalid_argument("delegate") for a null delegate or service.
    UrlLoader(IUrlLoaderDelegatePtr delegate, HttpServer::Request request, BoostIoServicePtr service, int key,
              void* userData, const ExchangeDeadlines& deadlines = {});
    ~UrlLoader() override;
    UrlLoader(const UrlLoader&) = delete;
    UrlLoader& operator=(const UrlLoader&) = delete;

    // Starts the exchange; call once, after construction, on the service thread. A URL without
    // a host is reported through urlLoaderFailed (invalid argument), posted to the service.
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
    void cancel() override;
    int write(const void* bytes, int length) override { return -1; }

private:
    void resolve();
    void onConnected(const boost::system::error_code& ec);
    void onWritten(const boost::system::error_code& ec);
    void doRead();
    void onRead(const boost::system::error_code& ec, size_t count);
    // Silence or a deadline: the socket is closed, then the failure reported.
    void onTimeout(const boost::system::error_code& ec, const char* reason);
    void closeSocket();
    void fail(const boost::system::error_code& ec, const char* reason);

    std::shared_ptr<boost::asio::ip::tcp::socket> socket_;
    BaseUrlLoader base_;
};

}  // namespace QNLib::Network::Client
