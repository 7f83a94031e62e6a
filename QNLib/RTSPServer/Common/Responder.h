// The writer of one RTSP request's replies (200, 401, 404) on its connection, and, for the SETUP
// that an RTP session keeps, the way the session's media reaches the player: interleaved pieces on
// the connection or datagrams over its UDP channel. Every reply is one piece of the connection's
// send queue. Held by shared pointer; runs on the recorder service thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/Request.h"

namespace QNLib::RtspServer {

class UdpConnection;

class Responder {
public:
    static constexpr const char* kRealm = "Qunell Secure Area";

    explicit Responder(std::shared_ptr<HttpServer::IConnection> connection);
    // Detaches: nothing is written afterwards.
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // "RTSP/1.0 200 OK", the CSeq, the extra headers in byte order of their names, the body's
    // Content-Length when there is a body, the Date, a blank line and the body.
    boost::system::error_code sendOk(const HttpServer::Request& request,
                                     const std::map<std::string, std::string>& headers = {},
                                     const std::string& body = {});
    // The 404 reply, then the connection closes once it is written. Always success.
    boost::system::error_code sendNotFound(const HttpServer::Request& request);
    // The 401 reply with the Basic challenge; the connection stays open.
    boost::system::error_code sendUnauthorized(const HttpServer::Request& request);
    // One piece of interleaved media on the connection.
    boost::system::error_code sendMedia(const HttpServer::ByteRanges& bytes);

    void setUdpConnection(std::shared_ptr<UdpConnection> udp) { udpConnection_ = std::move(udp); }
    const std::shared_ptr<UdpConnection>& udpConnection() const { return udpConnection_; }
    // The player's address from the connection's socket; 0.0.0.0 port 0 without one.
    boost::asio::ip::tcp::endpoint getRemoteEndpoint() const;
    // The connection, empty after detach or closeConnection.
    const std::shared_ptr<HttpServer::IConnection>& connection() const { return connection_; }
    // Closes the connection (once its queue is written) and forgets it.
    void closeConnection();
    // Forgets the connection without closing it.
    void detach();

private:
    boost::system::error_code write(const std::string& reply);

    bool detached_ = false;
    std::shared_ptr<HttpServer::IConnection> connection_;
    std::shared_ptr<UdpConnection> udpConnection_;
};

// The Date header's value: the current UTC time as "Sat, 12 Dec 2026 23:18:32 GMT".
std::string rtspDate();

}  // namespace QNLib::RtspServer
