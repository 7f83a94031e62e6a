// The plain HTTP loader: numeric hosts are tried directly and then through the resolver, the
// request is written whole, and the reply is read as it arrives.
#include "QNLib/Network/Client/UrlLoader/UrlLoader.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network::Client {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

constexpr int kDefaultPort = 80;

}  // namespace

UrlLoader::UrlLoader(IUrlLoaderDelegatePtr delegate, HttpServer::Request request, BoostIoServicePtr service,
                     int key, void* userData, const ExchangeDeadlines& deadlines)
    : base_(std::move(delegate), std::move(request), std::move(service), key, userData, deadlines) {}

UrlLoader::~UrlLoader() {
    cancel();
}

int UrlLoader::getLocalAddress(std::string& address, int& port) const {
    if (!socket_ || !socket_->is_open()) return -1;
    return endpointText(socket_->local_endpoint(), address, port);
}

int UrlLoader::getRemoteAddress(std::string& address, int& port) const {
    if (!socket_ || !socket_->is_open()) return -1;
    return endpointText(socket_->remote_endpoint(), address, port);
}

void UrlLoader::init() {
    QN_ASSERT_SERVICE_THREAD();
    if (base_.splitRequestUrl(kDefaultPort) != 0) {
        logError(__FILE__, __LINE__, "Could not parse URI", base_.logUrl_.c_str());
        // Callers wait for an answer: give it, but never from inside createLoader.
        boost::asio::post(*base_.ioService_, [self = shared_from_this()] {
            if (self->base_.cancelled_) return;
            if (const auto delegate = self->base_.delegate_)
                delegate->urlLoaderFailed(
                    self, boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
            self->cancel();
        });
        return;
    }
    socket_ = std::make_shared<tcp::socket>(*base_.ioService_);
    error_code ec;
    const auto address = boost::asio::ip::make_address(base_.host_, ec);
    if (ec) return resolve();
    // A numeric host is tried directly; should that fail, the resolver gets one more try.
    socket_->async_connect(tcp::endpoint(address, static_cast<unsigned short>(base_.port_)),
                           [self = shared_from_this()](const error_code& ec) {
                               if (self->base_.cancelled_) return;
                               if (!ec) return self->onConnected(ec);
                               error_code ignored;
                               self->socket_->close(ignored);
                               self->resolve();
                           });
}

void UrlLoader::resolve() {
    base_.resolver_.async_resolve(
        base_.host_, std::to_string(base_.port_),
        [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type results) {
            if (self->base_.cancelled_) return;
            if (ec) return self->fail(ec, "could not resolve address");
            boost::asio::async_connect(
                *self->socket_, results,
                [self](const error_code& ec, const tcp::endpoint&) { self->onConnected(ec); });
        });
}

void UrlLoader::onConnected(const error_code& ec) {
    if (base_.cancelled_) return;
    if (ec) return fail(ec, "could not connect");
    base_.armWatchdog([self = shared_from_this()](const error_code& ec, const char* reason) {
        self->onTimeout(ec, reason);
    });
    if (base_.buildRequest() != 0) return fail({}, "could not build the request");
    boost::asio::async_write(
        *socket_, base_.requestBuffer_,
        [self = shared_from_this()](const error_code& ec, size_t) { self->onWritten(ec); });
}

void UrlLoader::onWritten(const error_code& ec) {
    if (base_.cancelled_) return;
    if (ec) return fail(ec, "writing error");
    base_.touch();
    doRead();
}

void UrlLoader::doRead() {
    const size_t room = base_.prepareRead();
    if (room == 0)
        return fail(boost::system::errc::make_error_code(boost::system::errc::message_size),
                    "reply larger than 16 MiB");
    socket_->async_read_some(
        boost::asio::buffer(base_.receiveBuffer_.writePtr(), room),
        [self = shared_from_this()](const error_code& ec, size_t n) { self->onRead(ec, n); });
}

void UrlLoader::onRead(const error_code& ec, size_t count) {
    if (base_.cancelled_) return;
    const bool normalEnd = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    switch (base_.handleRead(shared_from_this(), ec, count, normalEnd)) {
        case BaseUrlLoader::NextStep::Read:
            return doRead();
        case BaseUrlLoader::NextStep::Retry:
            closeSocket();
            return init();
        case BaseUrlLoader::NextStep::Finished:
            return cancel();
    }
}

void UrlLoader::onTimeout(const error_code& ec, const char* reason) {
    closeSocket();
    fail(ec, reason);
}

void UrlLoader::fail(const error_code& ec, const char* reason) {
    base_.reportFailure(shared_from_this(), ec, reason);
    cancel();
}

void UrlLoader::closeSocket() {
    if (!socket_) return;
    error_code ignored;
    socket_->shutdown(tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
}

void UrlLoader::cancel() {
    QN_ASSERT_SERVICE_THREAD();
    if (base_.cancelled_) return;
    base_.stopWatchdog();
    base_.resolver_.cancel();
    closeSocket();
    // Marked first: the delegate's destructor may call back into the loader.
    const IUrlLoaderDelegatePtr delegate = std::move(base_.delegate_);
    base_.cancelled_ = true;
}

}  // namespace QNLib::Network::Client
