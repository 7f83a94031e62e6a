// The HTTP connection over a plain TCP socket, a TLS stream or a local socket.
#include "QNLib/HttpServer/DirectHttp/StreamConnection.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "QNLib/HttpServer/Common/IConnectionDelegate.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/Strings.h"

namespace QNLib::HttpServer {
namespace {

using boost::system::error_code;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using LocalSocket = boost::asio::local::stream_protocol::socket;

error_code aborted() {
    return error_code(ECONNABORTED, boost::system::system_category());
}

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

// Replies go out as soon as they are queued: a head and its body written apart must not wait for
// the client's delayed acknowledgement (Nagle's algorithm), which costs a kept connection 40 ms a
// request.
void sendAtOnce(boost::asio::ip::tcp::socket& socket) {
    error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}
void sendAtOnce(LocalSocket&) {}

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
// The most queued items one write takes together.
constexpr size_t kGatherItems = 16;
// A buffer that grew past this for one request is given back while the connection waits.
constexpr size_t kKeptStorage = 64 * 1024;
// How long a refused client's further bytes (the rest of a body too large, say) are read and
// dropped before the connection closes.
constexpr auto kLingerTime = std::chrono::seconds(2);

// The Content-Length of a reply head; -1 without one (the reply then ends with the connection).
int64_t replyLength(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (!Util::equalsIgnoringCase(name, "Content-Length")) continue;
        uint64_t length = 0;
        return Util::readDecimal(value, INT64_MAX, length) ? static_cast<int64_t>(length) : -1;
    }
    return -1;
}

bool hasHeader(const HeaderList& headers, std::string_view wanted) {
    for (const auto& header : headers)
        if (Util::equalsIgnoringCase(header.first, wanted)) return true;
    return false;
}

}  // namespace

// What the users of one request hold: the connection while that request is served, nothing after.
template <class Stream>
class StreamConnection<Stream>::Handle final : public IConnection {
public:
    explicit Handle(std::weak_ptr<StreamConnection> owner) : owner_(std::move(owner)) {}

    error_code start() override { return {}; }
    error_code close() override {
        const auto owner = current();
        return owner ? owner->close() : error_code();
    }
    boost::asio::ip::tcp::socket* socket() override {
        const auto owner = owner_.lock();
        return owner ? owner->socket() : nullptr;
    }
    error_code sendHeaders(int status, const HeaderList& headers) override {
        const auto owner = current();
        return owner ? owner->sendHeaders(status, headers) : aborted();
    }
    error_code sendBodyChunk(const ByteRanges& body) override {
        const auto owner = current();
        return owner ? owner->sendBodyChunk(body) : aborted();
    }
    error_code sendAndClose(int status, const HeaderList& headers, const ByteRanges& body) override {
        const auto owner = current();
        return owner ? owner->sendAndClose(status, headers, body) : aborted();
    }
    // As on a closed connection: a writer may try, and its write fails.
    bool canSend() override {
        const auto owner = current();
        return !owner || owner->canSend();
    }
    bool isClosed() const override {
        const auto owner = current();
        return !owner || owner->isClosed();
    }
    size_t sendQueueSize() const override {
        const auto owner = current();
        return owner ? owner->sendQueueSize() : 0;
    }
    size_t sendQueueBytes() const override {
        const auto owner = current();
        return owner ? owner->sendQueueBytes() : 0;
    }
    bool setWrittenHandler(WrittenHandler handler) override {
        if (const auto owner = current()) return owner->setWrittenHandler(std::move(handler));
        if (handler) handler(0, true);
        return true;
    }
    void setLastRequest(const std::string& path) override {
        if (const auto owner = current()) owner->setLastRequest(path);
    }
    std::chrono::steady_clock::time_point waitingSince() const override {
        const auto owner = owner_.lock();
        return owner ? owner->waitingSince() : std::chrono::steady_clock::time_point::max();
    }
    void signedIn() override {
        if (const auto owner = current()) owner->signedIn();
    }

private:
    std::shared_ptr<StreamConnection> current() const {
        auto owner = owner_.lock();
        return owner && owner->handle_.get() == this ? owner : nullptr;
    }

    std::weak_ptr<StreamConnection> owner_;
};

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
    waitingSince_ = Clock::now();
    readDeadline_ = waitingSince_ + limits_.requestTimeout;
    updateTimer();
    sendAtOnce(lowestSocket(stream_));
    begin();
    return {};
}

template <class Stream>
error_code StreamConnection<Stream>::close() {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_ || closeAfterSend_) return {};
    const bool keepOpen = replyKeepsOpen_ && delegate_ != nullptr && replyBodyLength_ >= 0 &&
                          replyBodySent_ == static_cast<uint64_t>(replyBodyLength_);
    if (keepOpen) {
        if (replyEnded_) return {};
        replyEnded_ = true;
        // Never from inside the call that ends the reply: the next request may be buffered already.
        if (data_.areSendBuffersEmpty())
            boost::asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
                if (!self->closed_ && !self->closeAfterSend_ && self->replyEnded_) self->beginNextRequest();
            });
        return {};
    }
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
error_code StreamConnection<Stream>::startReply(int status, const HeaderList& headers, std::string& head) {
    if (closed_) return aborted();
    const int64_t length = replyLength(headers);
    const bool keepOpen = !mustClose_ && delegate_ != nullptr && length >= 0 && data_.clientKeepsAlive() &&
                          requests_ + 1 < limits_.maxRequestsPerConnection && !hasHeader(headers, "Connection");
    HeaderList all = headers;
    if (keepOpen) {
        // HTTP/1.1 stays open unless told; an HTTP/1.0 client that asked is told that it does.
        if (data_.version == "HTTP/1.0") all.emplace_back("Connection", "keep-alive");
    } else if (!hasHeader(headers, "Connection")) {
        all.emplace_back("Connection", "close");
    }
    if (const error_code error = ConnectionData::formatResponseHeader(status, all, head)) return error;
    ++requests_;
    replyKeepsOpen_ = keepOpen;
    replyBodyLength_ = length;
    replyBodySent_ = 0;
    return {};
}

template <class Stream>
error_code StreamConnection<Stream>::sendHeaders(int status, const HeaderList& headers) {
    QN_ASSERT_SERVICE_THREAD();
    std::string head;
    if (const error_code error = startReply(status, headers, head)) return error;
    return queue({boost::asio::buffer(head)});
}

template <class Stream>
error_code StreamConnection<Stream>::sendAndClose(int status, const HeaderList& headers, const ByteRanges& body) {
    QN_ASSERT_SERVICE_THREAD();
    std::string head;
    // A status without a head text, or a closed connection: as every connection does it.
    if (startReply(status, headers, head)) return IConnection::sendAndClose(status, headers, body);
    ByteRanges all;
    all.reserve(body.size() + 1);
    all.emplace_back(boost::asio::buffer(head));
    for (const auto& range : body) {
        all.push_back(range);
        replyBodySent_ += range.size();
    }
    data_.addSendBuffers(all);
    if (!writing_) startWrite();
    close();
    return {};
}

template <class Stream>
error_code StreamConnection<Stream>::sendBodyChunk(const ByteRanges& body) {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_) return aborted();
    for (const auto& range : body) replyBodySent_ += range.size();
    return queue(body);
}

template <class Stream>
error_code StreamConnection<Stream>::queue(const ByteRanges& ranges) {
    if (closed_) return aborted();
    const bool idle = data_.areSendBuffersEmpty();
    data_.addSendBuffers(ranges);
    // Not at once: what else is queued in this turn of the loop (a body after its head) goes out
    // in the same write.
    if (idle && !data_.areSendBuffersEmpty())
        boost::asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
            if (!self->closed_ && !self->writing_ && !self->data_.areSendBuffersEmpty()) self->startWrite();
        });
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
std::chrono::steady_clock::time_point StreamConnection<Stream>::waitingSince() const {
    // Writing a reply is being busy; a request waiting for its answer, or for its password's
    // check, is waiting still.
    return data_.areSendBuffersEmpty() && !lingering_ ? waitingSince_ : Clock::time_point::max();
}

template <class Stream>
void StreamConnection<Stream>::signedIn() {
    if (signedIn_ || closed_) return;
    signedIn_ = true;
    if (delegate_) delegate_->onSignedIn(this->shared_from_this());
}

template <class Stream>
void StreamConnection<Stream>::startRead() {
    const size_t room = data_.prepareReadRoom();
    if (room == 0) {
        // The parser refuses a full buffer before this can happen; close all the same.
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
    if (idle_) {
        // The next request has begun: it has the request time-out to arrive whole.
        idle_ = false;
        readDeadline_ = Clock::now() + limits_.requestTimeout;
        updateTimer();
    }
    processInput();
}

template <class Stream>
void StreamConnection<Stream>::requestArrived() {
    readDeadline_ = Clock::time_point::max();
}

template <class Stream>
void StreamConnection<Stream>::processInput() {
    switch (data_.parseRequest()) {
        case ParseResult::NeedMore:
            // A client that waits for leave to send its body gets it (RFC 9110 10.1.1).
            if (data_.headParsed() && !continueSent_ && data_.version == "HTTP/1.1") {
                const std::string* expect = data_.header("Expect");
                if (expect && Util::equalsIgnoringCase(*expect, "100-continue")) {
                    continueSent_ = true;
                    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    queue({boost::asio::buffer(kContinue.data(), kContinue.size())});
                }
            }
            startRead();
            return;
        case ParseResult::HeadTooLarge:
        case ParseResult::Malformed:
            reportError(error_code(EINVAL, boost::system::system_category()));
            refuse(data_.refusalStatus());
            return;
        case ParseResult::Complete:
            passRequest();
            return;
        case ParseResult::AlreadyComplete:
            return;
    }
}

template <class Stream>
void StreamConnection<Stream>::passRequest() {
    requestArrived();
    error_code error;
    std::string address = peerAddress(stream_, error);
    if (error) {
        // The peer is gone already; no one would read an answer.
        closeNow();
        return;
    }
    data_.remoteAddress = std::move(address);
    handle_ = std::make_shared<Handle>(this->weak_from_this());
    // A copy: the delegate may answer at once and end the reply, which drops the member.
    const std::shared_ptr<Handle> handle = handle_;
    if (delegate_) delegate_->onRequest(handle, data_);
}

template <class Stream>
void StreamConnection<Stream>::refuse(int status) {
    if (closed_) return;
    mustClose_ = true;
    std::string head;
    std::string text;
    if (ConnectionData::formatResponseHeader(status, {}, head)) {
        closeNow();
        return;
    }
    // "HTTP/1.1 400 Bad Request\r\n\r\n" gives the text "400 Bad Request".
    text = head.substr(9, head.find('\r') - 9) + "\n";
    sendHeaders(status, {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(text.size())}});
    sendBodyChunk({boost::asio::buffer(text)});
    close();
}

template <class Stream>
void StreamConnection<Stream>::beginNextRequest() {
    replyEnded_ = false;
    replyKeepsOpen_ = false;
    replyBodyLength_ = -1;
    replyBodySent_ = 0;
    continueSent_ = false;
    // The users of the request served lose the connection; a progress handler hears its end. The
    // closing log is for requests that last, not for the wait between them.
    handle_.reset();
    lastRequest_.clear();
    if (writtenHandler_) {
        WrittenHandler handler = std::move(writtenHandler_);
        writtenHandler_ = nullptr;
        handler(0, true);
    }
    if (closed_) return;
    data_.nextRequest();
    auto& buffer = data_.buffer();
    if (buffer.empty() && buffer.storageSize() > kKeptStorage) buffer.reset();
    const Clock::time_point now = Clock::now();
    waitingSince_ = now;
    if (buffer.empty()) {
        idle_ = true;
        readDeadline_ = now + limits_.idleTimeout;
        updateTimer();
        startRead();
        return;
    }
    // The next request came with the last one.
    readDeadline_ = now + limits_.requestTimeout;
    updateTimer();
    processInput();
}

template <class Stream>
void StreamConnection<Stream>::startWrite() {
    writeDeadline_ = Clock::now() + limits_.writeTimeout;
    updateTimer();
    writing_ = true;
    // The first item from where it stands, and the items queued behind it, in one write.
    std::vector<boost::asio::const_buffer> buffers;
    const size_t count = std::min(data_.sendBufferCount(), kGatherItems);
    buffers.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto& item = data_.sendBuffer(i);
        const size_t skip = i == 0 ? writeOffset_ : 0;
        buffers.emplace_back(item.data() + skip, item.size() - skip);
    }
    stream_.async_write_some(buffers, [self = this->shared_from_this()](const error_code& error, size_t written) {
        self->onWrite(error, written);
    });
}

template <class Stream>
void StreamConnection<Stream>::onWrite(const error_code& error, size_t count) {
    writing_ = false;
    if (closed_) return;
    if (error) {
        closeNow();
        return;
    }
    bytesSent_ += static_cast<uint32_t>(count);
    // Each item the write finished leaves the queue, and the handler hears of it, oldest first.
    while (count > 0 && !closed_) {
        const size_t left = data_.firstSendBuffer().size() - writeOffset_;
        if (count < left) {
            writeOffset_ += count;
            break;
        }
        count -= left;
        writeOffset_ = 0;
        const size_t piece = data_.firstSendBuffer().size();
        data_.popFirstSendBuffer();
        if (writtenHandler_) {
            // A copy: the handler may close the connection, which drops the stored one.
            WrittenHandler handler = writtenHandler_;
            handler(piece, false);
        }
    }
    if (closed_) return;
    if (!data_.areSendBuffersEmpty()) {
        if (!writing_) startWrite();
        return;
    }
    // Idle between pieces (a streamer waiting for its next frame) is no stall.
    writeDeadline_ = Clock::time_point::max();
    if (closeAfterSend_) {
        if (mustClose_) {
            linger();
        } else {
            closeNow();
        }
    } else if (replyEnded_) {
        beginNextRequest();
    }
}

template <class Stream>
void StreamConnection<Stream>::linger() {
    if (lingering_) return;
    lingering_ = true;
    error_code ignored;
    lowestSocket(stream_).shutdown(boost::asio::socket_base::shutdown_send, ignored);
    readDeadline_ = Clock::now() + kLingerTime;
    updateTimer();
    drain();
}

template <class Stream>
void StreamConnection<Stream>::drain() {
    auto& buffer = data_.buffer();
    buffer.clear();
    const size_t room = buffer.freeSpace();
    if (room == 0) {
        closeNow();
        return;
    }
    // The bytes under any TLS: nothing more is read as a message.
    lowestSocket(stream_).async_read_some(
        boost::asio::buffer(buffer.writePtr(), room),
        [self = this->shared_from_this()](const error_code& error, size_t) {
            if (self->closed_) return;
            if (error) {
                self->closeNow();
                return;
            }
            self->drain();
        });
}

template <class Stream>
void StreamConnection<Stream>::updateTimer() {
    const Clock::time_point due = std::min(readDeadline_, writeDeadline_);
    if (closed_ || due == Clock::time_point::max()) return;
    // A later deadline waits for the running timer, which looks again when it fires.
    if (timerRunning_ && timerDue_ <= due) return;
    timerRunning_ = true;
    timerDue_ = due;
    timer_.expires_at(due);
    // The wait does not keep the connection alive: one that everyone dropped just goes.
    timer_.async_wait([weak = this->weak_from_this()](const error_code& error) {
        if (auto self = weak.lock()) self->onTimer(error);
    });
}

template <class Stream>
void StreamConnection<Stream>::onTimer(const error_code& error) {
    // Cancelled: an earlier deadline took the timer over, or the connection closed.
    if (error) return;
    timerRunning_ = false;
    if (closed_) return;
    const Clock::time_point now = Clock::now();
    if (readDeadline_ <= now || writeDeadline_ <= now) {
        closeNow();
        return;
    }
    updateTimer();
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
    handle_.reset();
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
