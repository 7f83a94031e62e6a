// The HTTPS loader: resolve, connect, decide verification, handshake without SNI, write, read as
// data arrives; the TLS close is bounded by one watchdog period.
#include "QNLib/Network/Client/UrlLoader/HttpsUrlLoader.h"

#include <chrono>
#include <stdexcept>

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"
#include "QNLib/Network/Client/UrlLoader/VerifiedHosts.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network::Client {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;
namespace ssl = boost::asio::ssl;

constexpr int kDefaultPort = 443;
constexpr std::chrono::seconds kCloseLimit{3};  // one watchdog period

std::shared_ptr<ssl::context> makeContext() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_default_verify_paths();  // throws system_error "set_default_verify_paths"
    return context;
}

// Sends the TLS close and waits for the peer's at most kCloseLimit, then closes the socket. The
// handlers hold the stream and its context, not the loader, which may be gone by then.
void closeTlsBounded(const std::shared_ptr<HttpsUrlLoader::TlsStream>& stream,
                     const std::shared_ptr<ssl::context>& context, boost::asio::io_context& io) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io, kCloseLimit);
    stream->async_shutdown([stream, context, timer](const error_code&) {
        timer->cancel();
        error_code ignored;
        stream->lowest_layer().close(ignored);
    });
    timer->async_wait([stream, context](const error_code& ec) {
        if (ec) return;  // the close was answered in time
        error_code ignored;
        stream->lowest_layer().close(ignored);
    });
}

}  // namespace

HttpsUrlLoader::HttpsUrlLoader(IUrlLoaderDelegatePtr delegate, HttpServer::Request request,
                               BoostIoServicePtr service, int key, void* userData,
                               const ExchangeDeadlines& deadlines)
    : base_(std::move(delegate), std::move(request), std::move(service), key, userData, deadlines),
      context_(makeContext()),
      stream_(std::make_shared<TlsStream>(*base_.ioService_, *context_)) {}

HttpsUrlLoader::~HttpsUrlLoader() {
    cancel();
}

int HttpsUrlLoader::getLocalAddress(std::string& address, int& port) const {
    if (!stream_ || !stream_->lowest_layer().is_open()) return -1;
    return endpointText(stream_->lowest_layer().local_endpoint(), address, port);
}

int HttpsUrlLoader::getRemoteAddress(std::string& address, int& port) const {
    if (!stream_ || !stream_->lowest_layer().is_open()) return -1;
    return endpointText(stream_->lowest_layer().remote_endpoint(), address, port);
}

void HttpsUrlLoader::init() {
    QN_ASSERT_SERVICE_THREAD();
    if (base_.splitRequestUrl(kDefaultPort) != 0) {
        logError(__FILE__, __LINE__, "Could not parse URI", base_.logUrl_.c_str());
        throw std::invalid_argument("Could not parse URI");
    }
    connect();
}

void HttpsUrlLoader::connect() {
    // Numeric hosts too go through the resolver.
    base_.resolver_.async_resolve(
        base_.host_, std::to_string(base_.port_),
        [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type results) {
            if (self->base_.cancelled_) return;
            if (ec) return self->fail(ec, "could not resolve address");
            ++self->operationsInFlight_;
            boost::asio::async_connect(
                self->stream_->lowest_layer(), results,
                [self](const error_code& ec, const tcp::endpoint&) { self->onConnected(ec); });
        });
}

void HttpsUrlLoader::configurePeerVerification() {
    SSL* ssl = stream_->native_handle();
    // The name check is installed either way; without verify_peer it decides nothing.
    stream_->set_verify_callback(ssl::host_name_verification(base_.host_));
    if (isVerifiedHost(base_.host_)) {
        stream_->set_verify_mode(ssl::verify_peer);  // the system's protocol policy stays
        return;
    }
    // Cameras: self-signed certificates, and firmware that speaks only older TLS versions or
    // lacks secure renegotiation. Lower the system policy for this connection only.
    stream_->set_verify_mode(ssl::verify_none);
    SSL_set_min_proto_version(ssl, TLS1_VERSION);
    SSL_set_security_level(ssl, 0);
    SSL_set_cipher_list(ssl, "DEFAULT:@SECLEVEL=0");
    SSL_set_options(ssl, SSL_OP_LEGACY_SERVER_CONNECT);
}

void HttpsUrlLoader::onConnected(const error_code& ec) {
    --operationsInFlight_;
    if (base_.cancelled_) return operationEnded();
    if (ec) return fail(ec, "could not connect");
    // From here on a silent peer is watched: a handshake has no limit of its own.
    base_.armWatchdog(
        [self = shared_from_this()](const error_code& ec, const char* reason) { self->fail(ec, reason); });
    configurePeerVerification();
    ++operationsInFlight_;
    stream_->async_handshake(ssl::stream_base::client,
                             [self = shared_from_this()](const error_code& ec) { self->onHandshake(ec); });
}

void HttpsUrlLoader::onHandshake(const error_code& ec) {
    --operationsInFlight_;
    if (base_.cancelled_) return operationEnded();
    if (ec) return fail(ec, "TLS handshake failed");
    handshakeDone_ = true;
    base_.touch();
    if (base_.buildRequest() != 0) return fail({}, "could not build the request");
    ++operationsInFlight_;
    boost::asio::async_write(
        *stream_, base_.requestBuffer_,
        [self = shared_from_this()](const error_code& ec, size_t) { self->onWritten(ec); });
}

void HttpsUrlLoader::onWritten(const error_code& ec) {
    --operationsInFlight_;
    if (base_.cancelled_) return operationEnded();
    if (ec) return fail(ec, "writing error");
    base_.touch();
    doRead();
}

void HttpsUrlLoader::doRead() {
    const size_t room = base_.prepareRead();
    if (room == 0)
        return fail(boost::system::errc::make_error_code(boost::system::errc::message_size),
                    "reply larger than 16 MiB");
    ++operationsInFlight_;
    // Whatever has arrived, as the plain loader reads: a multipart stream flows part by part.
    stream_->async_read_some(
        boost::asio::buffer(base_.receiveBuffer_.writePtr(), room),
        [self = shared_from_this()](const error_code& ec, size_t n) { self->onRead(ec, n); });
}

void HttpsUrlLoader::onRead(const error_code& ec, size_t count) {
    --operationsInFlight_;
    if (base_.cancelled_) return operationEnded();
    const bool normalEnd = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
                           ec == ssl::error::stream_truncated;
    switch (base_.handleRead(shared_from_this(), ec, count, normalEnd)) {
        case BaseUrlLoader::NextStep::Read:
            return doRead();
        case BaseUrlLoader::NextStep::Retry:
            return restart();
        case BaseUrlLoader::NextStep::Finished:
            return cancel();
    }
}

void HttpsUrlLoader::restart() {
    // No operation is in flight here (a read just ended): the old stream is closed on its own.
    closeStream();
    stream_ = std::make_shared<TlsStream>(*base_.ioService_, *context_);
    handshakeDone_ = false;
    connect();
}

void HttpsUrlLoader::fail(const error_code& ec, const char* reason) {
    base_.reportFailure(shared_from_this(), ec, reason);
    cancel();
}

void HttpsUrlLoader::closeStream() {
    if (handshakeDone_) {
        closeTlsBounded(stream_, context_, *base_.ioService_);
    } else {
        error_code ignored;
        stream_->lowest_layer().close(ignored);
    }
}

void HttpsUrlLoader::operationEnded() {
    if (!closePending_ || operationsInFlight_ > 0) return;
    closePending_ = false;
    closeStream();
}

void HttpsUrlLoader::cancel() {
    QN_ASSERT_SERVICE_THREAD();
    if (base_.cancelled_) return;
    base_.cancelled_ = true;
    base_.stopWatchdog();
    base_.resolver_.cancel();
    if (operationsInFlight_ > 0 && handshakeDone_) {
        // A TLS close must not run beside a read or write on the same stream: end those first;
        // the last handler starts the close.
        closePending_ = true;
        error_code ignored;
        stream_->lowest_layer().cancel(ignored);
    } else {
        closeStream();  // before the handshake's end a plain close, which ends a connect or handshake
    }
    // Dropped last: the delegate's destructor may call back into the loader.
    const IUrlLoaderDelegatePtr delegate = std::move(base_.delegate_);
}

}  // namespace QNLib::Network::Client
