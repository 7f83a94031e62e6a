#include "QNLib/HttpServer/CRUD/CameraAccess.h"

#include "QNLib/Container/QNContainer.h"

namespace QNLib::HttpServer {

bool cameraAccessAllowed(int32_t cameraId, const Container* rights) {
    if (!rights || rights->getParamInt(Role, true) == 0) return true;
    for (int i = 0; i < rights->getChildrenCount(); ++i) {
        const int id = rights->getChildAt(i)->getParamInt(Id, false);
        if (id == 0 || id == cameraId) return true;
    }
    return false;
}

}  // namespace QNLib::HttpServer
