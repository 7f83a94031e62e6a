#include "QNLib/HttpServer/CRUD/CameraStatusCRUD.h"

#include <boost/property_tree/ptree.hpp>

#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"

namespace QNLib::HttpServer::CRUD {

void CameraStatusCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                           const std::string& id) {
    const int32_t camera = pathIdValue(id);
    Recorder::CameraStatus status;
    if (!cameraAccessAllowed(camera, request.user.get()) || status_->getCameraStatus(camera, status) != 0) {
        responder->sendError("unexpected camera ID");
        return;
    }
    boost::property_tree::ptree tree;
    auto part = [&tree](const char* stateKey, int state, const char* errorKey, const std::string& error) {
        tree.put(stateKey, std::to_string(state));
        if (state == Recorder::CameraState::Failed) tree.put(errorKey, error);
    };
    part("addressState", status.addressState, "addressError", status.addressError);
    part("initState", status.initState, "initError", status.initError);
    part("videoState", status.videoState, "videoError", status.videoError);
    if (!status.codec.empty()) tree.put("codec", status.codec);
    if (!status.resolution.empty()) tree.put("resolution", status.resolution);
    responder->sendJson(tree);
}

}  // namespace QNLib::HttpServer::CRUD
