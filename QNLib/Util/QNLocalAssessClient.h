// The viewer's half of the local access token: reads the token the local recorder published and
// turns it into the recorder's URL.
#pragma once

#include <string>

#include "QNLib/Util/QNLocalAccessServer.h"

namespace QNLib {

class LocalAssessClient {
public:
    // Tokens are the port's digits, "_" and 30 characters; anything larger is not a token.
    static constexpr size_t kMaxObjectBytes = 64;

    // The token in the shared-memory object, or the empty text (logged with the object name) when
    // there is none, it cannot be mapped, it is empty, larger than kMaxObjectBytes, owned by
    // another user, or holds NUL bytes (a reader that came between the writer's sizing and copy).
    static std::string readToken(const std::string& objectName = kLocalAccessObjectName);
    // The entry point of the viewer; the same as readToken.
    static std::string getToken(const std::string& objectName = kLocalAccessObjectName);
    // "http://localhost:" and the token's text before its first "_" (all of it without one).
    static std::string getServerUrl(const std::string& token);
};

}  // namespace QNLib
