// The one-request connection over a plain TCP socket or a TLS stream.
#include "QNLib/HttpServer/DirectHttp/StreamConnection.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "QNLib/HttpServer/Common/IConnectionDelegate.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::HttpServer {
namespace {

using boost::system::error_code;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using LocalSocket = boost::asio::local::stream_protocol::socket;

// The socket under each stream, to close and to accept into.
boost::asio::ip::tcp::socket& lowestSocket(boost::asio::ip::tcp::socket& stream) {
    return stream;
}
boost::asio::ip::tcp::socket& lowestSocket(TlsStream& stream) {
    return stream.next_layer();
}
LocalSocket& lowestSocket(LocalSocket& stream) {
    return stream;
}

boost::asio::ip::tcp::socket* tcpSocketOf(boost::asio::ip::tcp::socket& stream) {
    return &stream;
}
boost::asio::ip::tcp::socket* tcpSocketOf(TlsStream& stream) {
    return &stream.next_layer();
}
// A local socket is accepted by its own server, not through socket().
boost::asio::ip::tcp::socket* tcpSocketOf(LocalSocket&) {
    return nullptr;
}

// The peer's address as text; a local socket has none and counts as this computer.
template <class Stream>
std::string peerAddress(Stream& stream, error_code& error) {
    const auto peer = lowestSocket(stream).remote_endpoint(error);
    return error ? std::string() : peer.address().to_string();
}
std::string peerAddress(LocalSocket&, error_code&) {
    return "127.0.0.1";
}

// Recorded-video pulls end when the viewer stops them; their closing is not worth a line.
constexpr const char* kQuietPrefix = "/qnnvr/video/rec/video/";
// A connection closed this many seconds or fewer after its last request logs nothing.
constexpr int32_t kQuietSeconds = 3;

}  // namespace

template <class Stream>
StreamConnection<Stream>::~StreamConnection() {
    delegate_ = nullptr;
    closeNow();
    const int32_t elapsed = static_cast<int32_t>(std::time(nullptr)) - lastRequestTime_;
    if (logsClosing_ && !lastRequest_.empty() && elapsed > kQuietSeconds &&
        lastRequest_.rfind(kQuietPrefix, 0) != 0) {
        logErrorStringCode(__FILE__, __LINE__, "sCon(" + std::to_string(elapsed) + ", " + lastRequest_ + ")",
                           static_cast<int>(bytesSent_));
    }
}

template <class Stream>
error_code StreamConnection<Stream>::start() {
    QN_ASSERT_SERVICE_THREAD();
    requestDeadline_ = Clock::now() + requestTimeout_;
    setDeadline(requestDeadline_);
    begin();
    return {};
}

template <class Stream>
error_code StreamConnection<Stream>::close() {
    QN_ASSERT_SERVICE_THREAD();
    if (closeAfterSend_) return {};
    if (data_.areSendBuffersEmpty()) {
        closeNow();
    } else {
        closeAfterSend_ = true;
    }
    return {};
}

template <class Stream>
boost::asio::ip::tcp::socket* StreamConnection<Stream>::socket() {
    return tcpSocketOf(stream_);
}

template <class Stream>
error_code StreamConnection<Stream>::sendHeaders(int status, const HeaderList& headers) {
    QN_ASSERT_SERVICE_THREAD();
    std::string head;
    if (const error_code error = ConnectionData::formatResponseHeader(status, headers, head)) return error;
    return sendBodyChunk({boost::asio::buffer(head)});
}

template <class Stream>
error_code StreamConnection<Stream>::sendBodyChunk(const ByteRanges& body) {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_) return error_code(ECONNABORTED, boost::system::system_category());
    data_.addSendBuffers(body);
    if (data_.sendBufferCount() == 1 && writeOffset_ == 0) startWrite();
    return {};
}

template <class Stream>
bool StreamConnection<Stream>::setWrittenHandler(WrittenHandler handler) {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_) {
        if (handler) handler(0, true);
        return true;
    }
    writtenHandler_ = std::move(handler);
    return true;
}

template <class Stream>
void StreamConnection<Stream>::setLastRequest(const std::string& path) {
    lastRequest_ = path;
    lastRequestTime_ = static_cast<int32_t>(std::time(nullptr));
}

template <class Stream>
void StreamConnection<Stream>::startRead() {
    const size_t room = data_.prepareReadRoom();
    if (room == 0) {
        // The parser reports a full buffer before this can happen; close all the same.
        reportError({});
        closeNow();
        return;
    }
    auto& buffer = data_.buffer();
    stream_.async_read_some(boost::asio::buffer(buffer.writePtr(), room),
                            [self = this->shared_from_this()](const error_code& error, size_t count) {
                                self->onRead(error, count);
                            });
}

template <class Stream>
void StreamConnection<Stream>::onRead(const error_code& error, size_t count) {
    if (closed_) return;
    if (error) {
        onReadError(error);
        return;
    }
    if (data_.buffer().commit(count) != 0) {
        reportError({});
        closeNow();
        return;
    }
    processInput();
}

template <class Stream>
void StreamConnection<Stream>::requestArrived() {
    requestDeadline_ = Clock::time_point::max();
    deadline_ = data_.areSendBuffersEmpty() ? Clock::time_point::max() : deadline_;
}

template <class Stream>
void StreamConnection<Stream>::processInput() {
    switch (data_.parseRequest()) {
        case ParseResult::NeedMore:
            startRead();
            return;
        case ParseResult::HeadTooLarge:
            close();
            return;
        case ParseResult::Malformed:
            // Nothing is answered: the peer is not speaking HTTP, or is not worth an answer.
            reportError(error_code(EINVAL, boost::system::system_category()));
            closeNow();
            return;
        case ParseResult::Complete:
            break;
        case ParseResult::AlreadyComplete:
            return;
    }
    requestArrived();
    error_code error;
    std::string address = peerAddress(stream_, error);
    if (error) {
        // The peer is gone already; no one would read an answer.
        closeNow();
        return;
    }
    data_.remoteAddress = std::move(address);
    if (delegate_) delegate_->onRequest(this->shared_from_this(), data_);
}

template <class Stream>
void StreamConnection<Stream>::startWrite() {
    setDeadline(Clock::now() + writeTimeout_);
    const auto& item = data_.firstSendBuffer();
    stream_.async_write_some(boost::asio::buffer(item.data() + writeOffset_, item.size() - writeOffset_),
                             [self = this->shared_from_this()](const error_code& error, size_t count) {
                                 self->onWrite(error, count);
                             });
}

template <class Stream>
void StreamConnection<Stream>::onWrite(const error_code& error, size_t count) {
    if (closed_) return;
    if (error) {
        closeNow();
        return;
    }
    bytesSent_ += static_cast<uint32_t>(count);
    writeOffset_ += count;
    if (writeOffset_ < data_.firstSendBuffer().size()) {
        startWrite();
        return;
    }
    writeOffset_ = 0;
    const size_t piece = data_.firstSendBuffer().size();
    data_.popFirstSendBuffer();
    // The next write is under way before the handler hears of this one, so that what it queues
    // joins the queue behind it.
    if (!data_.areSendBuffersEmpty()) {
        startWrite();
    } else {
        // Idle between pieces (a streamer waiting for its next frame) is no stall.
        deadline_ = requestDeadline_;
    }
    if (writtenHandler_) {
        // A copy: the handler may close the connection, which drops the stored one.
        WrittenHandler handler = writtenHandler_;
        handler(piece, false);
    }
    if (!closed_ && closeAfterSend_ && data_.areSendBuffersEmpty()) closeNow();
}

template <class Stream>
void StreamConnection<Stream>::setDeadline(Clock::time_point deadline) {
    deadline_ = deadline;
    // A later deadline waits for the running timer, which looks again when it fires.
    if (closed_ || (timerRunning_ && timer_.expiry() <= deadline)) return;
    timerRunning_ = true;
    timer_.expires_at(deadline);
    // The wait does not keep the connection alive: one that everyone dropped just goes.
    timer_.async_wait([weak = this->weak_from_this()](const error_code& error) {
        if (auto self = weak.lock()) self->onDeadline(error);
    });
}

template <class Stream>
void StreamConnection<Stream>::onDeadline(const error_code& error) {
    // Cancelled: an earlier deadline took the timer over, or the connection closed.
    if (error) return;
    timerRunning_ = false;
    if (closed_ || deadline_ == Clock::time_point::max()) return;
    if (deadline_ > Clock::now()) {
        // Progress moved the deadline on since the wait began.
        setDeadline(deadline_);
        return;
    }
    closeNow();
}

template <class Stream>
void StreamConnection<Stream>::reportError(const error_code& error) {
    if (delegate_) delegate_->onConnectionError(this->shared_from_this(), error);
}

template <class Stream>
void StreamConnection<Stream>::closeNow() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    error_code ignored;
    lowestSocket(stream_).close(ignored);
    if (delegate_) {
        IConnectionDelegate* delegate = delegate_;
        delegate_ = nullptr;
        // Not from the destructor (the delegate is cleared there), so shared_from_this holds.
        delegate->onConnectionClosed(this->shared_from_this());
    }
    data_.clearSendBuffers();
    writeOffset_ = 0;
    if (writtenHandler_) {
        WrittenHandler handler = std::move(writtenHandler_);
        writtenHandler_ = nullptr;
        handler(0, true);
    }
}

template class StreamConnection<boost::asio::ip::tcp::socket>;
template class StreamConnection<TlsStream>;
template class StreamConnection<LocalSocket>;

}  // namespace QNLib::HttpServer
