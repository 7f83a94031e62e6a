#include "QNLib/HttpServer/CRUD/DevicesCRUD.h"

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/Devices/IHttpApi.h"
#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Network/Client/UrlLoader/LoaderUrl.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"

namespace QNLib::HttpServer {

namespace {

// The camera container of a body: the input parameters, no children; null when it is not JSON.
AutoContainer bodyCamera(const Request& request) {
    return ContainerJson::fromJson(request.body, DevicesCRUD::inputParamIds(), false);
}

}  // namespace

std::string DevicesCRUD::cameraJson(const Container* camera, const Request& request) {
    ContainerJson::ExtraPairs extra;
    if (const IHttpApi* api = camera->getApi()) extra["DeviceTypeFriendlyName"] = api->getFriendlyName();
    if (request.role != 0 && camera->hasParam(StreamUri, false))
        extra[paramNameToString(StreamUri)] =
            Network::Client::urlForLog(camera->getParam(StreamUri, false), {});
    return ContainerJson::toJsonFiltered(camera, true, deviceParamIds(), extra);
}

void DevicesCRUD::list(const Request& request, const std::shared_ptr<Responder>& responder) {
    const Container* cameras = cameras_->getCameras();
    std::string out = "[";
    bool first = true;
    for (int i = 0; cameras && i < cameras->getChildrenCount(); ++i) {
        const Container* camera = cameras->getChildAt(i);
        if (camera->getParamInt(IsCamera, false) == 0) continue;
        if (!cameraAccessAllowed(camera->getParamInt(Id, true), request.user.get())) continue;
        if (!first) out += ",";
        first = false;
        out += cameraJson(camera, request);
    }
    out += "]";
    responder->sendJsonString(out);
}

void DevicesCRUD::create(const Request& request, const std::shared_ptr<Responder>& responder) {
    AutoContainer camera = bodyCamera(request);
    if (!camera) {
        responder->sendError("could not parse JSON");
        return;
    }
    std::string message;
    if (cameras_->addCamera(camera.get(), message) != 0) {
        responder->sendError(message);
        return;
    }
    responder->sendSuccess("camera is added", {{"id", camera->getParam(Id, true)}});
}

void DevicesCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                      const std::string& id) {
    const int cameraId = pathIdValue(id);
    if (!cameraAccessAllowed(cameraId, request.user.get())) {
        responder->sendError("unexpected device ID.");
        return;
    }
    Container* cameras = cameras_->getCameras();
    const Container* camera = cameras ? cameras->findChildByIntParam(Id, cameraId) : nullptr;
    if (!camera) {
        responder->sendError("unexpected device ID");
        return;
    }
    responder->sendJsonString(cameraJson(camera, request));
}

void DevicesCRUD::update(const Request& request, const std::shared_ptr<Responder>& responder,
                         const std::string& id) {
    const int cameraId = pathIdValue(id);
    AutoContainer camera = bodyCamera(request);
    if (!camera) {
        responder->sendError("could not parse JSON");
        return;
    }
    camera->setParamInt(Id, cameraId);
    camera->removeParam(DeviceType);
    if (cameras_->updateCamera(camera.get()) != 0) {
        responder->sendError("could not update camera");
        return;
    }
    responder->sendSuccess("camera is updated");
}

void DevicesCRUD::remove(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    const int cameraId = pathIdValue(id);
    if (cameras_->removeCamera(cameraId) != 0) {
        responder->sendError("could not delete camera");
        return;
    }
    responder->sendSuccess("camera is deleted");
}

}  // namespace QNLib::HttpServer
