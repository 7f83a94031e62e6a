// The TCP loader: resolve (IPv4), connect, read into the room left in the receive buffer, write
// one queued buffer at a time, and watch for silence once something was sent.
#include "QNLib/Network/Client/UrlLoader/TcpUrlLoader.h"

#include <cassert>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network::Client {
namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

const std::string kEmptyText;
const ResponseHeaders kNoHeaders;

}  // namespace

TcpUrlLoader::TcpUrlLoader(IUrlLoaderDelegatePtr delegate, BoostIoServicePtr service, int key, void* userData,
                           int timeoutSeconds)
    : delegate_(requireLoaderArguments(std::move(delegate), service)),
      key_(key),
      userData_(userData),
      watchdogPeriods_(timeoutSeconds / 3),
      ioService_(std::move(service)),
      socket_(*ioService_),
      resolver_(*ioService_),
      receiveBuffer_(kMaxReceiveBytes, kMinFreeBytes),
      watchdog_(*ioService_, cancelled_, watchdogPeriods_) {}

TcpUrlLoader::~TcpUrlLoader() {
    cancel();
}

const std::string& TcpUrlLoader::getBoundary() const {
    return kEmptyText;
}

const ResponseHeaders& TcpUrlLoader::getResponseHeaders() const {
    return kNoHeaders;
}

int TcpUrlLoader::getLocalAddress(std::string& address, int& port) const {
    if (!socket_.is_open()) return -1;
    return endpointText(socket_.local_endpoint(), address, port);
}

int TcpUrlLoader::getRemoteAddress(std::string& address, int& port) const {
    if (!socket_.is_open()) return -1;
    return endpointText(socket_.remote_endpoint(), address, port);
}

void TcpUrlLoader::connect(const std::string& host, int port) {
    QN_ASSERT_SERVICE_THREAD();
    peer_ = host + ":" + std::to_string(port);
    resolver_.async_resolve(
        tcp::v4(), host, std::to_string(port),
        [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type results) {
            self->onResolved(ec, std::move(results));
        });
}

void TcpUrlLoader::onResolved(const error_code& ec, tcp::resolver::results_type results) {
    if (cancelled_) return;
    if (ec) return fail("could not resolve address", ec);
    boost::asio::async_connect(
        socket_, results,
        [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) { self->onConnected(ec); });
}

void TcpUrlLoader::onConnected(const error_code& ec) {
    if (cancelled_) return;
    if (ec) return fail("could not connect", ec);
    connected_ = true;
    const IUrlLoaderPtr self = shared_from_this();
    if (const auto delegate = delegate_) delegate->urlLoaderConnected(self);
    if (cancelled_) return;
    if (!writing_ && !writeBuffers_.empty()) doWrite();
    maybeRead();
}

void TcpUrlLoader::maybeRead() {
    if (cancelled_ || !connected_ || peerClosed_ || reading_) return;
    // Full: TCP keeps the rest until the delegate has consumed (checked after each callback and
    // each completed write).
    if (receiveBuffer_.size() >= receiveBuffer_.maxSize()) return;
    const size_t count = prepareReceiveRoom(receiveBuffer_, kMinFreeBytes);
    assert(count > 0 && "count > 0");
    reading_ = true;
    socket_.async_read_some(
        boost::asio::buffer(receiveBuffer_.writePtr(), count),
        [self = shared_from_this()](const error_code& ec, size_t n) { self->onRead(ec, n); });
}

void TcpUrlLoader::onRead(const error_code& ec, size_t count) {
    reading_ = false;
    watchdog_.touch();
    if (cancelled_) return;
    const IUrlLoaderPtr self = shared_from_this();
    if (count > 0) {
        // The read was sized to the room below the maximum, so the buffer takes the bytes.
        if (receiveBuffer_.commit(count) != 0)
            return fail("reading error", boost::asio::error::no_buffer_space);
        if (const auto delegate = delegate_) delegate->urlLoaderReceivedData(self);
        if (cancelled_) return;
    }
    if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) {
        // The peer's close ends the exchange normally; the loader stays until its holders let go.
        peerClosed_ = true;
        watchdog_.stop();
        if (const auto delegate = delegate_) delegate->urlLoaderComplete(self);
        return;
    }
    if (ec) return fail("reading error", ec);
    maybeRead();
}

int TcpUrlLoader::write(const void* bytes, int length) {
    QN_ASSERT_SERVICE_THREAD();
    assert(bytes && (length > 0) && "in_buffer && (len > 0)");
    if (cancelled_) return 0;
    const auto* first = static_cast<const uint8_t*>(bytes);
    writeBuffers_.push_back(std::make_shared<std::vector<uint8_t>>(first, first + length));
    if (connected_ && !writing_) doWrite();
    return 0;
}

void TcpUrlLoader::doWrite() {
    writing_ = true;
    const auto buffer = writeBuffers_.front();
    boost::asio::async_write(
        socket_, boost::asio::buffer(*buffer),
        [self = shared_from_this(), buffer](const error_code& ec, size_t n) { self->onWritten(ec, n); });
}

void TcpUrlLoader::onWritten(const error_code& ec, size_t count) {
    writing_ = false;
    if (cancelled_) return;
    if (ec) {
        if (peerClosed_) return;  // the exchange has been reported complete already
        return fail("writing error", ec);
    }
    if (watchdogPeriods_ != 0 && !watchdog_.isArmed() && !peerClosed_)
        watchdog_.arm([self = shared_from_this()] { self->onSilence(); });
    assert(!writeBuffers_.empty() && writeBuffers_.front()->size() == count && "front buffer sent");
    writeBuffers_.pop_front();
    if (!writeBuffers_.empty()) doWrite();
    maybeRead();
}

void TcpUrlLoader::onSilence() {
    timedOut_ = true;
    error_code ignored;
    socket_.close(ignored);
    // A pending read ends with an error and fails the loader; with the buffer full no read is
    // pending, so the silence is reported here.
    if (!reading_) fail("reading error", boost::asio::error::timed_out);
}

void TcpUrlLoader::fail(const char* message, const error_code& ec) {
    // After the watchdog closed the socket the pending operations end with "aborted", which a
    // delegate may take for its own cancel: report the silence as a time-out instead.
    const error_code reported = timedOut_ ? error_code(boost::asio::error::timed_out) : ec;
    const auto delegate = delegate_;
    const LogLevel level = delegate && delegate->logsOwnFailures() ? LogLevel::Debug : LogLevel::Error;
    if (isLogged(level)) logAt(level, __FILE__, __LINE__, message, reported.message() + " (" + peer_ + ")");
    const IUrlLoaderPtr self = shared_from_this();
    if (delegate) delegate->urlLoaderFailed(self, reported);
    cancel();
}

void TcpUrlLoader::cancel() {
    QN_ASSERT_SERVICE_THREAD();
    if (cancelled_) return;
    cancelled_ = true;
    watchdog_.stop();
    resolver_.cancel();
    error_code ignored;
    socket_.close(ignored);
    // Dropped last: the delegate's destructor may call back into the loader.
    const IUrlLoaderDelegatePtr delegate = std::move(delegate_);
}

}  // namespace QNLib::Network::Client
