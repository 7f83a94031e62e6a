// The RTSP connection: reading, the send queue and its deadlines.
#include "QNLib/RTSPServer/Common/Connection.h"

#include <algorithm>

#include "QNLib/HttpServer/Common/IConnectionDelegate.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::RtspServer {
namespace {

using boost::system::error_code;

error_code systemError(int code) {
    return error_code(code, boost::system::system_category());
}

}  // namespace

Connection::Connection(boost::asio::io_context& loop, HttpServer::IConnectionDelegate* delegate,
                       const HttpServer::ConnectionLimits& limits)
    : socket_(loop),
      delegate_(delegate),
      requestTimeout_(limits.requestTimeout),
      writeTimeout_(limits.writeTimeout),
      timer_(loop) {
    request_.method.clear();
}

Connection::~Connection() {
    delegate_ = nullptr;
    closeNow();
}

error_code Connection::start() {
    QN_ASSERT_SERVICE_THREAD();
    waitingSince_ = Clock::now();
    error_code error;
    const auto peer = socket_.remote_endpoint(error);
    if (error) {
        // The player is gone already.
        closeNow();
        return {};
    }
    remoteAddress_ = peer.address().to_string();
    startRead();
    return {};
}

error_code Connection::close() {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_ || closeAfterSend_) return {};
    if (queue_.empty()) {
        closeNow();
    } else {
        closeAfterSend_ = true;
        requestDeadline_ = Clock::time_point::max();
    }
    return {};
}

error_code Connection::sendHeaders(int, const HttpServer::HeaderList&) {
    return {};
}

error_code Connection::sendBodyChunk(const HttpServer::ByteRanges& body) {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_ || closeAfterSend_) return systemError(ECONNABORTED);
    size_t total = 0;
    for (const auto& range : body) total += range.size();
    if (total == 0) return {};
    std::vector<uint8_t> piece;
    piece.reserve(total);
    for (const auto& range : body) {
        const auto* bytes = static_cast<const uint8_t*>(range.data());
        piece.insert(piece.end(), bytes, bytes + range.size());
    }
    queue_.push_back(std::move(piece));
    queueBytes_ += total;
    if (!writing_) startWrite();
    return {};
}

void Connection::signedIn() {
    if (signedIn_ || closed_) return;
    signedIn_ = true;
    if (delegate_) delegate_->onSignedIn(shared_from_this());
}

bool Connection::setWrittenHandler(HttpServer::WrittenHandler handler) {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_) {
        if (handler) handler(0, true);
        return true;
    }
    writtenHandler_ = std::move(handler);
    return true;
}

void Connection::startRead() {
    const size_t room = reader_.prepareReadRoom();
    if (room == 0) {
        reportError({});
        closeNow();
        return;
    }
    socket_.async_read_some(
        boost::asio::buffer(reader_.buffer().writePtr(), room),
        [self = shared_from_this()](const error_code& error, size_t count) { self->onRead(error, count); });
}

void Connection::onRead(const error_code& error, size_t count) {
    if (closed_) return;
    if (closeAfterSend_) return;  // the last reply drains; nothing more is read
    if (error) {
        if (error != boost::asio::error::operation_aborted) {
            reportError(error);
            closeNow();
        }
        return;
    }
    if (reader_.buffer().commit(count) != 0) {
        reportError({});
        closeNow();
        return;
    }
    handleItems();
}

void Connection::handleItems() {
    // Every complete request in the buffer is handled now, in order.
    while (true) {
        switch (reader_.next(request_)) {
            case RequestReader::Item::NeedMore: {
                if (!reader_.partial()) {
                    requestDeadline_ = Clock::time_point::max();
                } else if (requestDeadline_ == Clock::time_point::max()) {
                    requestDeadline_ = Clock::now() + requestTimeout_;
                    updateTimer();
                }
                startRead();
                return;
            }
            case RequestReader::Item::Close:
                // Nothing is answered: the peer does not speak RTSP, or is not worth an answer.
                reportError(systemError(EINVAL));
                closeNow();
                return;
            case RequestReader::Item::Refused: {
                // A request whose end no reader could agree on: answered, and nothing after it read.
                const std::string* cseq = request_.header("CSeq");
                const std::string reply = "RTSP/1.0 " +
                                          std::string(reader_.refusalStatus() == 501 ? "501 Not Implemented"
                                                                                     : "400 Bad Request") +
                                          "\r\nCSeq: " + (cseq ? *cseq : std::string("0")) + "\r\n\r\n";
                reportError(systemError(EINVAL));
                sendBodyChunk({boost::asio::buffer(reply)});
                close();
                return;
            }
            case RequestReader::Item::Frame:
                break;
            case RequestReader::Item::Request: {
                requestDeadline_ = Clock::time_point::max();
                request_.remoteAddress = remoteAddress_;
                waitingSince_ = Clock::now();
                // The delegate may close the connection, or drop the last reference but this one.
                const auto self = shared_from_this();
                if (delegate_) delegate_->onRequest(self, request_);
                if (closed_ || closeAfterSend_) return;
                break;
            }
        }
    }
}

void Connection::startWrite() {
    writing_ = true;
    writeDeadline_ = Clock::now() + writeTimeout_;
    updateTimer();
    const std::vector<uint8_t>& piece = queue_.front();
    socket_.async_write_some(
        boost::asio::buffer(piece.data() + writeOffset_, piece.size() - writeOffset_),
        [self = shared_from_this()](const error_code& error, size_t count) { self->onWrite(error, count); });
}

void Connection::onWrite(const error_code& error, size_t count) {
    writing_ = false;
    if (closed_) return;
    if (error) {
        logErrorStringCode(__FILE__, __LINE__, "RTSP write failed: " + error.message(),
                           static_cast<int>(queueBytes_));
        closeNow();
        return;
    }
    writeOffset_ += count;
    if (writeOffset_ < queue_.front().size()) {
        startWrite();
        return;
    }
    writeOffset_ = 0;
    const size_t piece = queue_.front().size();
    queueBytes_ -= piece;
    queue_.pop_front();
    // The next write is under way before the handler hears of this one, so that what it queues
    // joins the queue behind it.
    if (!queue_.empty()) {
        startWrite();
    } else {
        writeDeadline_ = Clock::time_point::max();
    }
    if (writtenHandler_) {
        // A copy: the handler may close the connection, which drops the stored one.
        HttpServer::WrittenHandler handler = writtenHandler_;
        handler(piece, false);
    }
    if (!closed_ && closeAfterSend_ && queue_.empty()) closeNow();
}

void Connection::updateTimer() {
    const Clock::time_point due = std::min(requestDeadline_, writeDeadline_);
    if (closed_ || due == Clock::time_point::max()) return;
    // A later deadline waits for the running timer, which looks again when it fires.
    if (timerRunning_ && timerDue_ <= due) return;
    timerRunning_ = true;
    timerDue_ = due;
    timer_.expires_at(due);
    // The wait does not keep the connection alive: one that everyone dropped just goes.
    timer_.async_wait([weak = weak_from_this()](const error_code& error) {
        if (auto self = weak.lock()) self->onTimer(error);
    });
}

void Connection::onTimer(const error_code& error) {
    // Cancelled: an earlier deadline took the timer over, or the connection closed.
    if (error) return;
    timerRunning_ = false;
    if (closed_) return;
    const Clock::time_point now = Clock::now();
    if (requestDeadline_ <= now || writeDeadline_ <= now) {
        logInfo(__FILE__, __LINE__, "RTSP connection closed: no progress in time", remoteAddress_);
        closeNow();
        return;
    }
    updateTimer();
}

void Connection::reportError(const error_code& error) {
    if (delegate_) delegate_->onConnectionError(shared_from_this(), error);
}

void Connection::closeNow() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    queue_.clear();
    queueBytes_ = 0;
    writeOffset_ = 0;
    if (delegate_) {
        HttpServer::IConnectionDelegate* delegate = delegate_;
        delegate_ = nullptr;
        // Not from the destructor (the delegate is cleared there), so shared_from_this holds.
        delegate->onConnectionClosed(shared_from_this());
    }
    if (writtenHandler_) {
        HttpServer::WrittenHandler handler = std::move(writtenHandler_);
        writtenHandler_ = nullptr;
        handler(0, true);
    }
}

ConnectionFactory::ConnectionFactory(const HttpServer::ConnectionLimits& limits) : limits_(limits) {}

std::shared_ptr<HttpServer::IConnection> ConnectionFactory::createConnection(
    const BoostIoServicePtr& loop, HttpServer::IConnectionDelegate* delegate) {
    return std::make_shared<Connection>(*loop, delegate, limits_);
}

const std::string& ConnectionFactory::protocolName() const {
    static const std::string kName = "RTSP";
    return kName;
}

}  // namespace QNLib::RtspServer
