#include "QNLib/HttpServer/CRUD/MotionPolygonsCRUD.h"

#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"

namespace QNLib::HttpServer::CRUD {

void MotionPolygons::get(const Request& request, const std::shared_ptr<Responder>& responder,
                         const std::string& id) {
    const int32_t camera = pathIdValue(id);
    const std::string text = cameraAccessAllowed(camera, request.user.get())
                                 ? polygons_->getMotionPolygons(camera)
                                 : std::string();
    responder->sendJsonString(text.empty() ? "{}" : text);
}

void MotionPolygons::update(const Request& request, const std::shared_ptr<Responder>& responder,
                            const std::string& id) {
    const int32_t camera = pathIdValue(id);
    if (polygons_->setMotionPolygons(camera, request.body) != 0) {
        responder->sendError("error updating the polygons");
        return;
    }
    responder->sendSuccess("The Polygons are updated.");
}

void MotionPolygons::remove(const Request& /*request*/, const std::shared_ptr<Responder>& responder,
                            const std::string& id) {
    if (polygons_->removeMotionPolygons(pathIdValue(id)) != 0) {
        responder->sendError("error removing the polygons");
        return;
    }
    responder->sendSuccess("The Polygons are removed.");
}

}  // namespace QNLib::HttpServer::CRUD
