// The limits of the recorder's servers and their connections: how long a client may take to send
// its request and to take its reply, how long and for how many requests an HTTP/1.1 connection
// stays open, and how many connections a server and one remote address may hold at once.
#pragma once

#include <chrono>

namespace QNLib::HttpServer {

struct ConnectionLimits {
    // From the accept to the last byte of the request, the TLS handshake included.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
    // A queued reply that makes no progress for this long closes the connection.
    std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
    // A connection kept open after a reply waits this long for the first byte of the next request.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(15);
    // The requests one connection carries; the last reply says "Connection: close".
    int maxRequestsPerConnection = 1000;
    // Open connections of one server; the server lowers it to fit the descriptor limit.
    int maxConnections = 1024;
    // Open connections of one server from one remote address.
    int maxConnectionsPerAddress = 256;
};

}  // namespace QNLib::HttpServer
