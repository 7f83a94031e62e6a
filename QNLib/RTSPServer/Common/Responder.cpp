// The RTSP replies.
#include "QNLib/RTSPServer/Common/Responder.h"

#include <cstdio>
#include <ctime>

#include "QNLib/RTSPServer/Common/UdpConnection.h"

namespace QNLib::RtspServer {
namespace {

std::string cseqLine(const HttpServer::Request& request) {
    const std::string* cseq = request.header("CSeq");
    return "CSeq: " + (cseq ? *cseq : std::string("2")) + "\r\n";
}

}  // namespace

std::string rtspDate() {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) == nullptr) return "Thu, 01 Jan 1970 00:00:00 GMT";
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                  utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

Responder::Responder(std::shared_ptr<HttpServer::IConnection> connection)
    : connection_(std::move(connection)) {}

Responder::~Responder() {
    detach();
}

boost::system::error_code Responder::sendOk(const HttpServer::Request& request,
                                            const std::map<std::string, std::string>& headers,
                                            const std::string& body) {
    std::string reply = "RTSP/1.0 200 OK\r\n" + cseqLine(request);
    for (const auto& [name, value] : headers) reply += name + ": " + value + "\r\n";
    if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "Date: " + rtspDate() + "\r\n\r\n" + body;
    return write(reply);
}

boost::system::error_code Responder::sendNotFound(const HttpServer::Request& request) {
    write("RTSP/1.0 404 Not Found\r\n" + cseqLine(request) + "Date: " + rtspDate() + "\r\n\r\n");
    closeConnection();
    return {};
}

boost::system::error_code Responder::sendUnauthorized(const HttpServer::Request& request) {
    return write("RTSP/1.0 401 Unauthorized\r\n" + cseqLine(request) + "WWW-Authenticate: Basic realm=\"" +
                 kRealm + "\"\r\nDate: " + rtspDate() + "\r\n\r\n");
}

boost::system::error_code Responder::sendMedia(const HttpServer::ByteRanges& bytes) {
    if (detached_ || !connection_)
        return boost::system::error_code(ENOTCONN, boost::system::system_category());
    return connection_->sendBodyChunk(bytes);
}

boost::system::error_code Responder::write(const std::string& reply) {
    if (detached_ || !connection_) return {};
    return connection_->sendBodyChunk({boost::asio::buffer(reply)});
}

boost::asio::ip::tcp::endpoint Responder::getRemoteEndpoint() const {
    boost::asio::ip::tcp::endpoint none(boost::asio::ip::address_v4::any(), 0);
    if (!connection_ || !connection_->socket()) return none;
    boost::system::error_code error;
    const auto peer = connection_->socket()->remote_endpoint(error);
    return error ? none : peer;
}

void Responder::closeConnection() {
    if (!connection_) return;
    const auto connection = std::move(connection_);
    connection_.reset();
    connection->close();
}

void Responder::detach() {
    detached_ = true;
    connection_.reset();
}

}  // namespace QNLib::RtspServer
