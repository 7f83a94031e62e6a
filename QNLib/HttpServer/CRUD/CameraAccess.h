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
bool cameraAccessAllowed(int32_t cameraId, const Container* rights);

}  // namespace QNLib::HttpServer
