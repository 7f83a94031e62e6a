// The request record of the recorder's servers; the HTTP and HTTPS URL loaders send one too. It
// holds the fields the loaders use; the servers' own fields join it with the servers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QNLib/Network/Client/UrlLoader/Credentials.h"

namespace QNLib::HttpServer {

struct Request {
    std::string method;  // "GET", "POST", "PUT", "DELETE"
    // The request target; for an outgoing request the absolute URL
    // (scheme://[user[:password]@]host[:port]/path?query).
    std::string uri;
    // The body when bodyData is empty; a loader replaces "{10102}" in it by the time of sending.
    std::string body;
    // Extra header lines, sent in the map's order; "{10101}" in a value becomes the Base64 of
    // "user:password" when sent.
    std::map<std::string, std::string> headers;
    Credentials credentials;
    // The "WWW-Authenticate:" line (field name included) that the next Authorization header
    // answers; a loader overwrites it from a challenge reply.
    std::string authChallenge;
    std::vector<uint8_t> bodyData;  // the body, sent as is, when non-empty
};

}  // namespace QNLib::HttpServer
