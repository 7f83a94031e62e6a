// Basic and Digest authentication of client requests (RFC 2617): the Authorization line a request
// carries for its credentials and remembered challenge, the tests that recognise a challenge line,
// the choice among several challenges, and the two Digest hashes. Used by the HTTP loaders through
// the request text and their one retry, and by the RTSP client directly. Stateless; callable from
// any thread; nothing here fails: an unusable challenge gives an empty Authorization text.
#pragma once

#include <string>
#include <vector>

#include "QNLib/Network/Client/UrlLoader/Credentials.h"

namespace QNLib::Network::Client {

// A challenge is one reply header line kept whole, field name included; the tests are on its
// exact letter case, as cameras send it.
// True when text begins with "WWW-Authenticate: Digest".
bool isDigestChallenge(const std::string& text);
// True when text begins with "WWW-Authenticate: Basic".
bool isBasicChallenge(const std::string& text);

// The challenge to answer among a reply's header lines (in reply order): a Digest one, since a
// preemptive Basic line went out with the request already, of the strongest algorithm offered
// (SHA-256 before MD5, the first offered among equals); else the first line that begins with
// "WWW-Authenticate:"; "" when there is none.
std::string selectAuthChallenge(const std::vector<std::string>& headerLines);

// The complete Authorization line, CR LF included, or "" when the credentials are not set.
// Digest for a Digest challenge; Basic for anything else, an empty challenge included, so Basic
// credentials go out with the first request. uri is the request target (path and query).
std::string makeAuthorizationHeader(const std::string& challenge, const Credentials& credentials,
                                    const std::string& method, const std::string& uri);

// The Digest Authorization line, CR LF included, answering a challenge that begins
// "WWW-Authenticate: Digest "; "" for any other challenge or one without realm or nonce.
// Parameters are read as RFC 2617 writes them: quoted values whole (commas and escaped quotes
// inside), qop as a list of which "auth" is taken in any position, opaque echoed when present.
// The algorithm (RFC 7616: MD5, MD5-sess, SHA-256, SHA-256-sess; MD5 when absent) is the hash the
// answer uses and is named in it when the challenge named it; "" for any other algorithm.
// password is the credentials' password. A fresh 20-character client nonce every call.
std::string makeDigestAuthorization(const std::string& challenge, const Credentials& credentials,
                                    const std::string& password, const std::string& method,
                                    const std::string& uri);

// HA1 as 32 lower-case hexadecimal digits: MD5(user ":" realm ":" password); for the algorithm
// "md5-sess" (any letter case) MD5 of those 16 digest bytes, ":" nonce and, when clientNonce is
// not empty, ":" clientNonce.
std::string calcDigestHA1(const std::string& algorithm, const std::string& userName, const std::string& realm,
                          const std::string& password, const std::string& nonce,
                          const std::string& clientNonce);

// The request digest as 32 lower-case hexadecimal digits. HA2 = MD5(method ":" uri), with
// ":" entityHash appended for qop "auth-int" (any letter case); the response is
// MD5(ha1 ":" nonce ":" [nonceCount ":"] [clientNonce ":"] [qop ":"] HA2), the bracketed parts
// only when qop is not empty and each only when not empty itself.
std::string calcDigestResponse(const std::string& ha1, const std::string& nonce,
                               const std::string& nonceCount, const std::string& clientNonce,
                               const std::string& qop, const std::string& method, const std::string& uri,
                               const std::string& entityHash);

}  // namespace QNLib::Network::Client
