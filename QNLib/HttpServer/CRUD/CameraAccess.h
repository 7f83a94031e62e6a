// Which cameras a request may see: every handler that takes a camera id asks this before it
// answers anything about the camera.
#pragma once

#include <cstdint>

namespace QNLib {
class Container;
}

namespace QNLib::HttpServer {

// rights: the user container access control stored in the request (null for the token and for
// requests without a user). Allowed when there is no container, when its Role (looked up through
// its parents) is 0, or when one of its direct children has the Id 0 (all cameras) or the camera's.
// A child Id or a Role that is not a whole number grants nothing: a hand-edited or damaged text
// never reads as 0.
bool cameraAccessAllowed(int32_t cameraId, const Container* rights);

// The user's Role (looked up through its parents): 0 when it has none, the number it holds, or 1
// (read only) when the text is not a whole number.
int userRole(const Container& user);

}  // namespace QNLib::HttpServer
