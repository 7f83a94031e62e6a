// What a connection tells its owner: the connection manager of each server, and the HTTP-over-ICE
// server. Called on the recorder service thread, from inside the connection's handlers.
#pragma once

#include <memory>

#include <boost/system/error_code.hpp>

namespace QNLib::HttpServer {

class IConnection;
struct Request;

class IConnectionDelegate {
public:
    virtual ~IConnectionDelegate() = default;

    // A read or TLS handshake failed, the receive buffer overflowed (success code) or the request
    // was malformed (EINVAL). The connection closes itself after this call.
    virtual void onConnectionError(const std::shared_ptr<IConnection>& connection,
                                   const boost::system::error_code& error) = 0;
    // The request is complete. The request is the connection's own and stays valid while it lives.
    virtual void onRequest(const std::shared_ptr<IConnection>& connection, Request& request) = 0;
    // The connection has closed; called once.
    virtual void onConnectionClosed(const std::shared_ptr<IConnection>& connection) = 0;
    // A request of the connection passed access control (IConnection::signedIn).
    virtual void onSignedIn(const std::shared_ptr<IConnection>& connection) { (void)connection; }
};

}  // namespace QNLib::HttpServer
