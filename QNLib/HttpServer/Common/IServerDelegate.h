// A server's request handler: the API object of the HTTP API, or the RTSP dispatcher. It answers
// through the connection (IConnection::sendAndClose and the like), at once or later. Called on the
// recorder service thread; it outlives the servers that hold it.
#pragma once

#include <memory>

namespace QNLib::HttpServer {

class IConnection;
struct Request;

class IServerDelegate {
public:
    virtual ~IServerDelegate() = default;

    // request carries its protocol tag; it is the connection's own, valid while the connection
    // lives, and the handler may rewrite it (access control records the caller's rights).
    virtual void onRequest(Request& request, const std::shared_ptr<IConnection>& connection) = 0;
};

}  // namespace QNLib::HttpServer
