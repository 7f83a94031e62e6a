// The FastCGI connection and its factory.
#include "QNLib/HttpServer/FastCgi/FcgiConnection.h"

#include <boost/asio/error.hpp>

#include "QNLib/HttpServer/Common/IConnectionDelegate.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/Strings.h"

namespace QNLib::FcgiServer {
namespace {

using boost::system::error_code;

error_code invalid() {
    return error_code(EINVAL, boost::system::system_category());
}

const std::string& param(const std::map<std::string, std::string>& params, const char* name) {
    static const std::string none;
    const auto it = params.find(name);
    return it == params.end() ? none : it->second;
}

// "SEC_FETCH_SITE" as the header name it stands for, "Sec-Fetch-Site".
std::string headerName(std::string_view cgiName) {
    std::string name;
    bool wordStart = true;
    for (const char c : cgiName) {
        if (c == '_') {
            name += '-';
            wordStart = true;
        } else {
            name += wordStart ? c : Util::lowerAscii(c);
            wordStart = false;
        }
    }
    return name;
}

}  // namespace

std::string cgiStatusLine(std::string bytes) {
    if (bytes.compare(0, 7, "HTTP/1.") != 0) return bytes;
    size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string::npos) return bytes;
    if (lineEnd > 0 && bytes[lineEnd - 1] == '\r') --lineEnd;
    const size_t blank = bytes.find(' ');
    const std::string status = blank < lineEnd ? bytes.substr(blank + 1, lineEnd - blank - 1) : std::string();
    bytes.replace(0, lineEnd, "Status: " + status);
    return bytes;
}

Connection::Connection(boost::asio::io_context& loop, HttpServer::IConnectionDelegate* delegate,
                       const HttpServer::ConnectionLimits& limits)
    : StreamConnection(loop, delegate, limits) {
    logsClosing_ = false;
}

Connection::~Connection() {
    // Closed here, while the progress handler's bookkeeping still exists; and without telling the
    // delegate, as the base does.
    delegate_ = nullptr;
    closeNow();
}

bool Connection::setWrittenHandler(HttpServer::WrittenHandler handler) {
    if (!handler) return StreamConnection::setWrittenHandler({});
    return StreamConnection::setWrittenHandler([this, handler = std::move(handler)](size_t, bool closed) {
        if (closed) {
            payloads_.clear();
            handler(0, true);
            return;
        }
        // The piece just written is the oldest of those not in the queue any more.
        while (payloads_.size() > sendQueueSize() + 1) payloads_.pop_front();
        if (payloads_.empty()) return;
        const size_t payload = payloads_.front();
        payloads_.pop_front();
        if (payload != kOwnRecords) handler(payload, false);
    });
}

void Connection::begin() {
    startRead();
}

void Connection::onReadError(const error_code& error) {
    // The web server closed its end: its client went away, nothing more would be read.
    if (error != boost::asio::error::operation_aborted && error != boost::asio::error::eof)
        reportError(error);
    closeNow();
}

void Connection::processInput() {
    auto& buffer = data().buffer();
    while (!isClosed() && !ended_) {
        RequestReader::Step step = reader_.read(buffer.data(), buffer.size());
        buffer.consume(step.consumed);
        if (!step.reply.empty()) queueRecords(step.reply, kOwnRecords);
        switch (step.event) {
            case RequestReader::Event::None:
                // Go on reading after the request too: an FCGI_ABORT_REQUEST or the web server's
                // closing ends the reply.
                startRead();
                return;
            case RequestReader::Event::Request:
                passRequest();
                break;
            case RequestReader::Event::Abort:
                end(kRequestComplete);
                return;
            case RequestReader::Event::RoleRefused:
                end(kUnknownRole);
                return;
            case RequestReader::Event::Error:
                logErrorString(__FILE__, __LINE__, "FastCGI request refused", reader_.error().c_str());
                reportError(invalid());
                end(kRequestComplete);
                return;
        }
    }
}

void Connection::passRequest() {
    HttpServer::ConnectionData& request = data();
    const auto& params = reader_.params();
    request.method = param(params, "REQUEST_METHOD");
    request.url = param(params, "REQUEST_URI");
    request.query = param(params, "QUERY_STRING");
    bool queryRead = true;
    request.queryParams = HttpServer::Request::parseQueryString(request.query, &queryRead);
    // The web server's client, for the failed-check limit and the log: all of them would share the
    // web server's own address otherwise.
    request.remoteAddress = param(params, "REMOTE_ADDR");
    // The parameters as they came, and the client's header lines, which the web server gives as
    // HTTP_* parameters, also under their own names: header lookups read them as elsewhere.
    request.headers = HttpServer::HeaderMap(params.begin(), params.end());
    for (const auto& [name, value] : params) {
        if (name.size() > 5 && name.starts_with("HTTP_"))
            request.headers.emplace(headerName(std::string_view(name).substr(5)), value);
    }
    request.body = std::move(reader_.body());
    const std::string& auth = param(params, "QUNELL_AUTH");
    // The value is a secret: only the fact is logged.
    if (!auth.empty() && HttpServer::readBasicCredentials(auth, request.credentials) != 0) {
        logErrorString(__FILE__, __LINE__, request.url, "malformed QUNELL_AUTH parameter");
    }
    requestArrived();
    if (!queryRead) {
        logErrorString(__FILE__, __LINE__, faultText(HttpServer::HeadFault::BadQuery),
                       Util::clippedForLog(request.url).c_str());
        static constexpr std::string_view kText = "400 Bad Request\n";
        sendHeaders(400, {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(kText.size())}});
        sendBodyChunk({boost::asio::buffer(kText.data(), kText.size())});
        close();
        return;
    }
    if (delegate_) delegate_->onRequest(shared_from_this(), request);
}

error_code Connection::close() {
    QN_ASSERT_SERVICE_THREAD();
    if (!isClosed()) end(kRequestComplete);
    return {};
}

error_code Connection::sendHeaders(int status, const HttpServer::HeaderList& headers) {
    QN_ASSERT_SERVICE_THREAD();
    if (ended_ || isClosed()) return invalid();
    std::string head;
    if (const error_code error = HttpServer::ConnectionData::formatResponseHeader(status, headers, head))
        return error;
    const size_t lineEnd = head.find("\r\n");
    head = status == 200 ? head.substr(lineEnd + 2) : cgiStatusLine(std::move(head));
    outputStarted_ = true;
    return queueStdout(head);
}

error_code Connection::sendBodyChunk(const HttpServer::ByteRanges& body) {
    QN_ASSERT_SERVICE_THREAD();
    if (ended_ || isClosed()) return invalid();
    std::string bytes;
    for (const auto& range : body) bytes.append(static_cast<const char*>(range.data()), range.size());
    if (bytes.empty()) return {};
    // A streamer's own head ("HTTP/1.0 200 OK" and its header lines) opens the output.
    if (!outputStarted_) bytes = cgiStatusLine(std::move(bytes));
    outputStarted_ = true;
    return queueStdout(bytes);
}

error_code Connection::queueStdout(std::string_view bytes) {
    std::string records;
    appendStdout(records, reader_.requestId(), bytes);
    return queueRecords(records, bytes.size());
}

error_code Connection::queueRecords(const std::string& records, size_t payload) {
    // The pieces written since the last call have left the queue.
    while (payloads_.size() > sendQueueSize()) payloads_.pop_front();
    const error_code error = StreamConnection::sendBodyChunk({boost::asio::buffer(records)});
    if (!error) payloads_.push_back(payload);
    return error;
}

void Connection::end(uint8_t protocolStatus) {
    if (ended_) return;
    ended_ = true;
    if (reader_.begun()) {
        std::string records;
        if (protocolStatus == kRequestComplete) appendRecord(records, kStdout, reader_.requestId(), {});
        appendEndRequest(records, reader_.requestId(), protocolStatus);
        queueRecords(records, kOwnRecords);
    }
    StreamConnection::close();
}

ConnectionFactory::ConnectionFactory(const HttpServer::ConnectionLimits& limits) : limits_(limits) {}

std::shared_ptr<HttpServer::IConnection> ConnectionFactory::createConnection(
    const BoostIoServicePtr& loop, HttpServer::IConnectionDelegate* delegate) {
    return std::make_shared<Connection>(*loop, delegate, limits_);
}

const std::string& ConnectionFactory::protocolName() const {
    static const std::string name = "FCGI";
    return name;
}

}  // namespace QNLib::FcgiServer
