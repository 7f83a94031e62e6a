#include "QNLib/HttpServer/CRUD/CameraTypesCRUD.h"

#include <array>
#include <map>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"

namespace QNLib::HttpServer {

namespace {

// What a new camera is added with; the type description for adding carries only these.
constexpr std::array<ParamName, 9> kAddCameraParams = {Name,     Address,  Port,         PortRTSP, Protocol,
                                                       UserName, Password, InputChannel, StreamUri};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isAddCameraParam(ParamName code) {
    for (const ParamName listed : kAddCameraParams)
        if (listed == code) return true;
    return false;
}

}  // namespace

std::string CameraTypesCRUD::decodeTypeId(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void CameraTypesCRUD::list(const Request& request, const std::shared_ptr<Responder>& responder) {
    const int version = getQueryValue<int32_t>(request.queryParams, "v", 1);
    std::map<std::string, std::string> types;
    if (types_->getCameraTypes(types) != 0) {
        responder->sendError("could not find types");
        return;
    }
    // The registry rarely changes: the text written for the same types is kept and sent again.
    Cached& cached = cached_[version > 1 ? 1 : 0];
    if (cached.text.empty() || cached.types != types) {
        cached.text = ListCameraTypesResponse::writeTypeList(types, version);
        cached.types = std::move(types);
    }
    responder->sendJsonString(cached.text);
}

void CameraTypesCRUD::get(const Request&, const std::shared_ptr<Responder>& responder,
                          const std::string& id) {
    const std::string typeId = decodeTypeId(id);
    CapabilityList capabilities;
    if (types_->getCameraTypeDefaults(typeId, capabilities) != 0) {
        responder->sendError("unknown type");
        return;
    }
    CapabilityList offered;
    for (int i = 0; i < capabilities.size(); ++i) {
        ParamName code{};
        const Capability* capability = nullptr;
        if (capabilities.getAt(i, code, capability) == 0 && isAddCameraParam(code))
            offered.set(code, *capability);
    }
    responder->sendJsonString(ListCameraTypesResponse::writeCameraType(typeId, offered));
}

void CameraTypesCamerasCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                                 const std::string& id) {
    const int cameraId = pathIdValue(id);
    CapabilityList capabilities;
    std::string typeId;
    // A camera the user may not see answers as one that does not exist.
    if (!cameraAccessAllowed(cameraId, request.user.get()) ||
        types_->getCameraCapabilities(cameraId, capabilities, typeId) != 0) {
        responder->sendError("unexpected camera");
        return;
    }
    responder->sendJsonString(ListCameraTypesResponse::writeCameraType(typeId, capabilities));
}

}  // namespace QNLib::HttpServer
