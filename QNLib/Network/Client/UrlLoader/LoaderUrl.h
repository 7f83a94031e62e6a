// URL texts of the loaders: percent-encoding for request URLs made from templates, and the form
// of a request's URL that may appear in a log line.
#pragma once

#include <string>

#include "QNLib/Network/Client/UrlLoader/Credentials.h"

namespace QNLib::Network::Client {

// Everything but the unreserved characters of RFC 3986 (letters, digits, "-._~") as "%XX", so the
// value reaches the peer as one piece of data ("a&b" stays one query value).
std::string encodeUrlData(const std::string& value);

// The whole-URL pass over an expanded template: what String::urlEncode escapes, plus "@#+", is
// escaped, but an escape already present ("%" and two hexadecimal digits) is kept as it is.
std::string encodeWholeUrl(const std::string& url);

// The URL for log lines: the user information before "@" dropped, and every occurrence of the
// credentials' password (raw, and in the forms the encoders above and String::urlEncode give)
// replaced by "***".
std::string urlForLog(const std::string& url, const Credentials& credentials);

}  // namespace QNLib::Network::Client
