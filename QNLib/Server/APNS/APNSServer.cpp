// The push gateway client: the connection's state machine, its deadlines and the queue.
#include "QNLib/Server/APNS/APNSServer.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <deque>
#include <exception>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/Server/APNS/APNSFrame.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Server {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

using Frame = std::shared_ptr<const std::vector<uint8_t>>;
using Clock = std::chrono::steady_clock;

// A frame's JSON payload, for the log (the token before it is not logged).
std::string payloadOf(const Frame& frame) {
    const std::vector<uint8_t>& f = *frame;
    if (f.size() < 3) return {};
    const size_t at = 3 + ((size_t{f[1]} << 8) | f[2]) + 2;
    return at <= f.size() ? std::string(f.begin() + static_cast<std::ptrdiff_t>(at), f.end()) : std::string();
}

// One connection's stream and the buffer of the read kept pending on it; the handlers hold it,
// so it outlives its operations.
struct Connection {
    Connection(asio::io_context& io, ssl::context& context) : stream(io, context) {}
    ssl::stream<tcp::socket> stream;
    std::array<char, 256> readBuffer{};
};

bool isAddress(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address takes the default port.
bool parseGateway(const std::string& text, std::string& host, std::string& port) {
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
            if (portText.empty()) return false;
        }
    } else if (const size_t colon = text.find(':');
               colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (portText.empty()) return false;
    } else {
        host = text;
    }
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string::npos) return false;
    int number = kDefaultGatewayPort;
    if (!portText.empty()) {
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), number);
        if (ec != std::errc{} || end != portText.data() + portText.size() || number < 1 || number > 65535)
            return false;
    }
    port = std::to_string(number);
    return true;
}

// TLS 1.2 or later, the gateway checked against the system's authorities and the CA file.
ssl::context makeVerifyingContext(const APNSSettings& settings) {
    ssl::context context(ssl::context::tls_client);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    error_code ec;
    context.set_default_verify_paths(ec);
    if (ec)
        logErrorSystemMessage(__FILE__, __LINE__, "push gateway: system certificate authorities not read",
                              ec);
    if (!settings.caFile.empty()) {
        context.load_verify_file(settings.caFile, ec);
        if (ec)
            logErrorString(__FILE__, __LINE__, "push gateway: CA file not read: " + ec.message(),
                           settings.caFile.c_str());
    }
    context.set_verify_mode(ssl::verify_peer);
    // Set even without a pass phrase: OpenSSL would otherwise ask on the terminal for an
    // encrypted key.
    context.set_password_callback([passPhrase = settings.passPhrase](
                                      std::size_t, ssl::context::password_purpose) { return passPhrase; });
    return context;
}

// The certificate and key from the one PEM file; false (logged) leaves the context unusable for
// credentials, and the caller starts again without them.
bool loadCredentials(ssl::context& context, const APNSSettings& settings) {
    const char* file = settings.certificateFile.c_str();
    if (settings.certificateFile.empty()) {
        logError(__FILE__, __LINE__, "push gateway: no client certificate file is set", "");
        return false;
    }
    error_code ec;
    context.use_certificate_chain_file(settings.certificateFile, ec);
    if (ec) {
        logErrorString(__FILE__, __LINE__, "push gateway: client certificate not read: " + ec.message(),
                       file);
        return false;
    }
    // Also checks that the key belongs to the certificate.
    context.use_private_key_file(settings.certificateFile, ssl::context::pem, ec);
    if (ec) {
        logErrorString(
            __FILE__, __LINE__,
            "push gateway: private key not read (or the pass phrase does not open it): " + ec.message(),
            file);
        return false;
    }
    return true;
}

}  // namespace

struct APNSServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(BoostIoServicePtr loop, APNSSettings settings);

    int push(const std::string& token, const std::string& payload);
    void sendNext();
    void writeRest();
    void onWrite(unsigned attempt, const error_code& ec, size_t bytes);
    void onConfirmed(unsigned attempt, const error_code& ec);
    void settleWritten();
    void createSocket();
    void onResolve(unsigned attempt, const error_code& ec, const tcp::resolver::results_type& endpoints);
    void onConnect(unsigned attempt, const error_code& ec);
    void onHandshake(unsigned attempt, const error_code& ec);
    void readNext();
    void onRead(unsigned attempt, const error_code& ec);
    void fail(const char* where, const error_code& ec);
    void scheduleReconnect();
    void onTimer(const error_code& ec);
    void armDeadline(std::chrono::milliseconds timeout, const char* where);
    void disarmDeadline();
    void closeSocket();
    void reportDropped();
    void stop();

    std::deque<Frame> notifications_;  // oldest first
    ConnectionState connectionState_ = csNotConnected;
    std::unique_ptr<asio::steady_timer> timer_;  // the reconnect timer, while armed
    BoostIoServicePtr loop_;
    APNSSettings settings_;
    ssl::context context_;
    tcp::resolver resolver_;
    std::string host_;
    std::string port_;
    std::shared_ptr<Connection> socket_;
    std::chrono::milliseconds retryDelay_;
    size_t bytesWritten_ = 0;  // of the first frame

    // The frames written on this connection within the refusal window, oldest first.
    struct Written {
        Frame frame;
        Clock::time_point at;
    };
    std::deque<Written> written_;
    // After an end that left frames in doubt: the next frame goes alone, and the rest follow
    // once its window has passed with the connection up.
    bool cautious_ = false;
    bool confirming_ = false;  // the frame written alone waits out its window
    asio::steady_timer confirm_;

    // The deadline of the connect phase and of a frame's write.
    asio::steady_timer deadline_;
    // Counts connections and their ends: a handler of an earlier one finds it changed and returns.
    unsigned attempt_ = 0;
    size_t dropped_ = 0;  // frames dropped at the bound since the last report
    bool enabled_ = false;
    bool stopped_ = false;
    bool reportedOff_ = false;
};

APNSServer::Impl::Impl(BoostIoServicePtr loop, APNSSettings settings)
    : loop_(std::move(loop)),
      settings_(std::move(settings)),
      context_(ssl::context::tls_client),
      resolver_(*loop_),
      retryDelay_(settings_.retryStep),
      confirm_(*loop_),
      deadline_(*loop_) {
    if (settings_.gateway.empty()) return;
    if (!parseGateway(settings_.gateway, host_, port_)) {
        logErrorString(__FILE__, __LINE__, "push gateway: the setting is not host[:port]; push is off",
                       settings_.gateway.c_str());
        return;
    }
    enabled_ = true;
    try {
        context_ = makeVerifyingContext(settings_);
        if (!loadCredentials(context_, settings_)) context_ = makeVerifyingContext(settings_);
    } catch (const std::exception& e) {
        logExceptionString(__FILE__, __LINE__, e, settings_.certificateFile);
    }
}

int APNSServer::Impl::push(const std::string& token, const std::string& payload) {
    if (!enabled_) {
        if (!reportedOff_)
            logInfo(__FILE__, __LINE__, "push notifications are off: no push gateway is set", "");
        reportedOff_ = true;
        return -1;
    }
    if (stopped_) {
        logError(__FILE__, __LINE__, "push notification after the stop dropped", "");
        return -1;
    }
    try {
        std::vector<uint8_t> bytes;
        if (const FrameError e = buildFrame(token, payload, bytes); e != FrameError::None) {
            // The comment is the length at fault; the token itself is not logged.
            const size_t length = e == FrameError::PayloadTooLong ? payload.size() : token.size();
            logErrorStringCode(__FILE__, __LINE__,
                               std::string("push notification not sent: ") + frameErrorText(e),
                               static_cast<int>(std::min<size_t>(length, INT32_MAX)));
            return -1;
        }
        Frame frame = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        if (notifications_.size() >= kMaxWaitingFrames) {
            // The frame being written stays: half a frame would garble the stream.
            const size_t oldest = connectionState_ == csSending ? 1 : 0;
            notifications_.erase(notifications_.begin() + static_cast<std::ptrdiff_t>(oldest));
            ++dropped_;
        }
        notifications_.push_back(std::move(frame));
    } catch (const std::exception& e) {
        logExceptionString(__FILE__, __LINE__, e, payload);
        return -1;
    }
    if (connectionState_ == csNotConnected && !timer_)
        createSocket();
    else
        sendNext();
    return 0;
}

void APNSServer::Impl::sendNext() {
    if (connectionState_ != csConnected || confirming_ || notifications_.empty()) return;
    bytesWritten_ = 0;
    connectionState_ = csSending;
    writeRest();
}

void APNSServer::Impl::writeRest() {
    const Frame frame = notifications_.front();
    armDeadline(settings_.writeTimeout, "onWrite");
    socket_->stream.async_write_some(
        asio::buffer(frame->data() + bytesWritten_, frame->size() - bytesWritten_),
        [self = shared_from_this(), attempt = attempt_, frame, connection = socket_](
            const error_code& ec, size_t bytes) { self->onWrite(attempt, ec, bytes); });
}

void APNSServer::Impl::onWrite(unsigned attempt, const error_code& ec, size_t bytes) {
    if (attempt != attempt_) return;
    // The frame stays first and goes out again from its first byte on the next connection.
    if (ec) return fail("onWrite", ec);
    bytesWritten_ += bytes;
    assert(!notifications_.empty() && (connectionState_ == csSending) &&
           (bytesWritten_ <= notifications_[0]->size()));
    if (bytesWritten_ < notifications_.front()->size()) return writeRest();
    disarmDeadline();
    bytesWritten_ = 0;
    connectionState_ = csConnected;
    const Clock::time_point now = Clock::now();
    while (!written_.empty() && now - written_.front().at >= settings_.refusalWindow) written_.pop_front();
    written_.push_back(Written{notifications_.front(), now});
    notifications_.pop_front();
    if (notifications_.empty()) reportDropped();
    if (cautious_) {
        confirming_ = true;
        confirm_.expires_after(settings_.refusalWindow);
        confirm_.async_wait([self = shared_from_this(), attempt = attempt_](const error_code& e) {
            self->onConfirmed(attempt, e);
        });
        return;
    }
    sendNext();
}

// The frame written alone has had its window: delivered, and the gateway takes frames again.
void APNSServer::Impl::onConfirmed(unsigned attempt, const error_code& ec) {
    if (ec || attempt != attempt_ || !confirming_) return;
    confirming_ = false;
    cautious_ = false;
    written_.clear();
    sendNext();
}

// The connection ended: the frames written within the window may have been dropped unread.
void APNSServer::Impl::settleWritten() {
    const Clock::time_point now = Clock::now();
    while (!written_.empty() && now - written_.front().at >= settings_.refusalWindow) written_.pop_front();
    if (confirming_) {
        // Written alone, and the gateway ended the connection for it: refused.
        confirming_ = false;
        confirm_.cancel();
        if (!written_.empty()) {
            logErrorString(__FILE__, __LINE__,
                           "push frame given up: the gateway ended the connection right after it",
                           payloadOf(written_.back().frame).c_str());
        }
        written_.clear();
        return;
    }
    if (written_.empty()) return;
    logErrorStringCode(__FILE__, __LINE__,
                       "push frames written shortly before the gateway ended the connection go out again",
                       static_cast<int>(written_.size()));
    for (auto it = written_.rbegin(); it != written_.rend(); ++it) notifications_.push_front(it->frame);
    cautious_ = true;
    written_.clear();
}

void APNSServer::Impl::createSocket() {
    assert(!socket_ && "!socket_");
    assert(connectionState_ == csNotConnected && "connectionState_ == csNotConnected");
    // Connecting from here on, so that a push meanwhile starts no second connection.
    connectionState_ = csConnecting;
    ++attempt_;
    armDeadline(settings_.connectTimeout, "onConnect");
    resolver_.async_resolve(host_, port_, tcp::resolver::numeric_service,
                            [self = shared_from_this(), attempt = attempt_](
                                const error_code& ec, const tcp::resolver::results_type& endpoints) {
                                self->onResolve(attempt, ec, endpoints);
                            });
}

void APNSServer::Impl::onResolve(unsigned attempt, const error_code& ec,
                                 const tcp::resolver::results_type& endpoints) {
    if (attempt != attempt_) return;
    if (ec) return fail("onResolve", ec);
    socket_ = std::make_shared<Connection>(*loop_, context_);
    asio::async_connect(socket_->stream.lowest_layer(), endpoints,
                        [self = shared_from_this(), attempt, connection = socket_](
                            const error_code& e, const tcp::endpoint&) { self->onConnect(attempt, e); });
}

void APNSServer::Impl::onConnect(unsigned attempt, const error_code& ec) {
    if (attempt != attempt_) return;
    if (ec) return fail("onConnect", ec);
    SSL* ssl = socket_->stream.native_handle();
    // Server Name Indication carries names only (RFC 6066).
    if (!isAddress(host_)) SSL_set_tlsext_host_name(ssl, host_.c_str());
    socket_->stream.set_verify_callback(ssl::host_name_verification(host_));
    socket_->stream.async_handshake(ssl::stream_base::client,
                                    [self = shared_from_this(), attempt, connection = socket_](
                                        const error_code& e) { self->onHandshake(attempt, e); });
}

void APNSServer::Impl::onHandshake(unsigned attempt, const error_code& ec) {
    if (attempt != attempt_) return;
    if (ec) return fail("onHandshake", ec);
    disarmDeadline();
    connectionState_ = csConnected;
    retryDelay_ = settings_.retryStep;
    reportDropped();
    readNext();
    sendNext();
}

// The gateway answers only to close: its bytes are discarded, and the end of the stream or an
// error ends the connection at once, before the next frame would be written into a closed one.
void APNSServer::Impl::readNext() {
    socket_->stream.async_read_some(asio::buffer(socket_->readBuffer),
                                    [self = shared_from_this(), attempt = attempt_, connection = socket_](
                                        const error_code& ec, size_t) { self->onRead(attempt, ec); });
}

void APNSServer::Impl::onRead(unsigned attempt, const error_code& ec) {
    if (attempt != attempt_) return;
    if (ec) return fail("onRead", ec);
    readNext();
}

void APNSServer::Impl::fail(const char* where, const error_code& ec) {
    logErrorString(__FILE__, __LINE__, std::string("push gateway ") + where + ": " + ec.message(),
                   settings_.gateway.c_str());
    scheduleReconnect();
}

void APNSServer::Impl::scheduleReconnect() {
    if (timer_ || stopped_) return;
    settleWritten();
    ++attempt_;
    disarmDeadline();
    resolver_.cancel();
    closeSocket();
    timer_ = std::make_unique<asio::steady_timer>(*loop_, retryDelay_);
    timer_->async_wait([self = shared_from_this()](const error_code& ec) { self->onTimer(ec); });
    if (retryDelay_ < settings_.retryLimit)
        retryDelay_ = std::min(retryDelay_ + settings_.retryStep, settings_.retryLimit);
}

void APNSServer::Impl::onTimer(const error_code& ec) {
    if (ec || stopped_) return;  // cancelled
    assert(timer_ && "timer_");
    assert(connectionState_ == csNotConnected && "connectionState_ == csNotConnected");
    timer_.reset();
    createSocket();
}

// A wait that already completed still runs after a re-arm or disarm: it acts only if this
// deadline passed.
void APNSServer::Impl::armDeadline(std::chrono::milliseconds timeout, const char* where) {
    deadline_.expires_after(timeout);
    deadline_.async_wait([self = shared_from_this(), attempt = attempt_, where](const error_code& ec) {
        if (ec || attempt != self->attempt_ ||
            self->deadline_.expiry() > asio::steady_timer::clock_type::now())
            return;
        self->fail(where, asio::error::timed_out);
    });
}

void APNSServer::Impl::disarmDeadline() {
    deadline_.expires_at(asio::steady_timer::time_point::max());
}

void APNSServer::Impl::closeSocket() {
    if (socket_) {
        error_code ignored;
        socket_->stream.lowest_layer().close(ignored);
        socket_.reset();
    }
    connectionState_ = csNotConnected;
    bytesWritten_ = 0;
}

void APNSServer::Impl::reportDropped() {
    if (dropped_ == 0) return;
    logErrorStringCode(__FILE__, __LINE__, "push frames dropped: the gateway could not take them in time",
                       static_cast<int>(dropped_));
    dropped_ = 0;
}

void APNSServer::Impl::stop() {
    if (stopped_) return;
    stopped_ = true;
    ++attempt_;
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    disarmDeadline();
    confirm_.cancel();
    confirming_ = false;
    written_.clear();
    resolver_.cancel();
    closeSocket();
    if (!notifications_.empty())
        logErrorStringCode(__FILE__, __LINE__, "push frames dropped at the stop",
                           static_cast<int>(notifications_.size()));
    notifications_.clear();
    reportDropped();
}

APNSServer::APNSServer(BoostIoServicePtr loop, APNSSettings settings)
    : impl_(std::make_shared<Impl>(std::move(loop), std::move(settings))) {}

APNSServer::~APNSServer() {
    stop();
}

void APNSServer::start() {
    QN_ASSERT_SERVICE_THREAD();
}

void APNSServer::stop() {
    QN_ASSERT_SERVICE_THREAD();
    impl_->stop();
}

bool APNSServer::enabled() const {
    return impl_->enabled_;
}

int APNSServer::push(const std::string& token, const std::string& payload) {
    QN_ASSERT_SERVICE_THREAD();
    return impl_->push(token, payload);
}

APNSServer::ConnectionState APNSServer::connectionState() const {
    return impl_->connectionState_;
}

size_t APNSServer::waitingFrames() const {
    return impl_->notifications_.size();
}

}  // namespace QNLib::Server
