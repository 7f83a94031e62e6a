#include "QNLib/HttpServer/CRUD/CameraAccess.h"

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"

namespace QNLib::HttpServer {

int userRole(const Container& user) {
    if (!user.hasParam(Role, true)) return 0;
    const std::optional<int32_t> role = parseInt32(user.getParam(Role, true));
    return role ? *role : 1;
}

bool cameraAccessAllowed(int32_t cameraId, const Container* rights) {
    if (!rights || userRole(*rights) == 0) return true;
    for (int i = 0; i < rights->getChildrenCount(); ++i) {
        const std::optional<int32_t> id = parseInt32(rights->getChildAt(i)->getParam(Id, false));
        if (id && (*id == 0 || *id == cameraId)) return true;
    }
    return false;
}

}  // namespace QNLib::HttpServer
