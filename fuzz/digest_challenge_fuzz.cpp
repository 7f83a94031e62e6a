// Digest answers to any challenge text: the input as it stands and behind the Digest prefix, so
// that most inputs reach the parameter reader. An answer is empty or one whole Authorization line.
// The seeds are challenges as cameras send them: quoted commas, qop lists, opaque, an
// unterminated quote, pieces without "=".
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Network/Client/UrlLoader/HttpAuthentication.h"

namespace {

void check(const std::string& line, const char* prefix) {
    if (line.empty()) return;
    if (line.rfind(prefix, 0) != 0) __builtin_trap();
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QNLib::Network::Client;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const QNLib::Credentials credentials("admin", "pass\"word");
    check(makeDigestAuthorization(text, credentials, credentials.passw, "GET", "/x"),
          "Authorization: Digest ");
    check(makeDigestAuthorization("WWW-Authenticate: Digest " + text, credentials, credentials.passw, "GET",
                                  "/x"),
          "Authorization: Digest ");
    check(makeAuthorizationHeader(text, credentials, "DESCRIBE", "rtsp://cam/s"), "Authorization: ");
    return 0;
}
