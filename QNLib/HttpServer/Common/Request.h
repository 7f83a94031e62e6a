// The request record of the recorder's servers and of the HTTP and HTTPS URL loaders. Every
// connection kind (plain HTTP, HTTPS, UNIX socket, FastCGI, RTSP, HTTP over ICE) fills one per
// request; access control writes the caller's rights into it; the loaders describe an outgoing
// request with the same record. A plain value, copied freely.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/Client/UrlLoader/Credentials.h"
#include "QNLib/Util/Strings.h"

namespace QNLib::HttpServer {

using QueryParams = std::map<std::string, std::string>;
// Header names in any case find each other (RFC 9110 5.1, RFC 2326 4.2); each is kept as it came.
using HeaderMap = std::map<std::string, std::string, Util::LessIgnoringCase>;

struct Request {
    // The transport: "HTTP", "HTTPS", "UNIX", "FCGI", "RTSP" or "ICE " (four characters). Set by
    // the connection manager from its factory, by the HTTP-over-ICE server for its requests.
    std::string protocol;
    // The first word of the request line, as sent (case kept, not checked).
    std::string method = "GET";
    // The servers': the third word of the request line ("HTTP/1.1", "RTSP/1.0").
    std::string version;
    // The URL loaders' target: the absolute URL (scheme://[user[:password]@]host[:port]/path?query).
    std::string uri;
    // The servers' target: the second word of the request line, as sent, query included
    // ("/qnnvr/devices/3?limit=5"). Access control may rewrite it.
    std::string url;
    // What follows the first "?" of url; empty without one.
    std::string query;
    // Received: exactly Content-Length bytes. Sent by a loader when bodyData is empty; a loader
    // replaces "{10102}" in it by the time of sending.
    std::string body;
    // The peer's address as text (IPv4 dotted, IPv6 standard form with "%scope"), set when the
    // request is complete.
    std::string remoteAddress;
    // Received: one entry per accepted header line, names as sent; a later line of the same name
    // in any case replaces the value. Sent by a loader in the map's order; "{10101}" in a value
    // becomes the Base64 of "user:password" when sent.
    HeaderMap headers;
    // The name/value pairs of query (parseQueryString).
    QueryParams queryParams;
    // Received from a Basic Authorization header; a loader's for the server it asks.
    Credentials credentials;
    // The accepted user's Id (parameter 1), 0 for the local access token, -1 until access
    // control has accepted someone.
    int32_t userId = -1;
    // The accepted user's Role (parameter 305); 0 is full rights.
    int32_t role = 0;
    // Loaders only: the "WWW-Authenticate:" line (field name included) that the next
    // Authorization header answers; a loader overwrites it from a challenge reply.
    std::string authChallenge;
    // Loaders only: the body, sent as is, when non-empty.
    std::vector<uint8_t> bodyData;
    // The accepted user's container (the rights handlers consult); empty for the token.
    AutoContainer user;

    // The value of the header of that name in any case; null without one. The FastCGI connection
    // stores the web server's HTTP_* parameters under their header names, so this finds them too.
    const std::string* header(std::string_view name) const;

    // Splits a query at "&" and each piece at "=", dropping empty parts: the first part is the
    // name, the second the value, further ones are ignored; a piece without both adds nothing.
    // A later name replaces an earlier one. Names and values are percent-decoded once ("%3A" is
    // ":"); "+" stays as sent, as a query is no form body. With a malformed escape ("%", "%4",
    // "%G1") the result is empty and ok, when given, is set to false.
    static QueryParams parseQueryString(const std::string& query, bool* ok = nullptr);
};

}  // namespace QNLib::HttpServer
