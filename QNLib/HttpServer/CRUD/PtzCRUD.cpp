#include "QNLib/HttpServer/CRUD/PtzCRUD.h"

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/PtzCommands.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"

namespace QNLib::HttpServer::CRUD {
namespace {

constexpr const char* kRefusedCamera = "unexpected device ID.";

}  // namespace

void PTZCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                  const std::string& id) {
    const int32_t camera = pathIdValue(id);
    if (!cameraAccessAllowed(camera, request.user.get())) {
        responder->sendError(kRefusedCamera);
        return;
    }
    const auto cmd = request.queryParams.find("cmd");
    if (cmd == request.queryParams.end()) {
        responder->sendError("missing cmd");
        return;
    }
    const int command = ptzCmdFromString(cmd->second);
    if (command == 0) {
        logErrorString(__FILE__, __LINE__, "unknown ptz command", Util::clippedForLog(cmd->second).c_str());
        responder->sendError("unknown ptz command");
        return;
    }
    if (ptz_->movePtz(camera, command) != 0) {
        responder->sendError("ptz operation failed");
        return;
    }
    responder->sendSuccess("ptz operation queued");
}

void PTZPresets::get(const Request& request, const std::shared_ptr<Responder>& responder,
                     const std::string& id) {
    const int32_t camera = pathIdValue(id);
    if (!cameraAccessAllowed(camera, request.user.get())) {
        responder->sendError(kRefusedCamera);
        return;
    }
    if (request.queryParams.count("goto") != 0) {
        const int32_t preset = getQueryValue<int32_t>(request.queryParams, "goto");
        if (ptz_->gotoPtzPreset(camera, preset) != 0) {
            responder->sendError("failed to goto preset");
            return;
        }
        responder->sendSuccess("PTZ Preset queued");
        return;
    }
    const Container* container = ptz_->getPtzCamera(camera);
    if (!container) {
        responder->sendError("PTZ Presets are not available");
        return;
    }
    responder->sendJsonString(
        ContainerJson::childrenToJsonArray(container, false, std::vector<ParamName>{Name, Id}, {}));
}

}  // namespace QNLib::HttpServer::CRUD
