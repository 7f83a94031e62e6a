// The bytes of one HTTP/1.1 client request as the loaders send it: request line, Host, Accept,
// Connection: close, Content-Length, Authorization, the request's own header lines in the map's
// order, a blank line and the body. Stateless; callable from any thread.
#pragma once

#include <ostream>
#include <string>

namespace QNLib::HttpServer {
struct Request;
}  // namespace QNLib::HttpServer

namespace QNLib::Network::Client {

// The request target of the request line for an absolute URL: the path and query after the
// authority, "/" when the URL has none (a request line needs a target).
std::string requestTarget(const std::string& url);

// Writes the complete request text for request to out. port is only the default port for
// splitting the URL; no port is written (the Host line carries the host alone). "{10102}" in
// request.body becomes the current UTC time ("2024-01-02T03:04:05.678Z"); "{10101}" in a header
// value becomes the Base64 of "user:password". Returns 0, or -1 when the URL has no host
// (nothing is written then; the failure is logged without the URL, which may hold a password).
int buildHttpRequestString(std::ostream& out, const HttpServer::Request& request, int port);

}  // namespace QNLib::Network::Client
