#include "QNLib/Devices/Sony/SonyIpCameras.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/Sony/SonyCppParser.h"
#include "QNLib/Devices/Sony/SonyTables.h"

namespace QNLib {

namespace {

const CapabilityList& sonyList() {
    static const CapabilityList* const list = new CapabilityList(BaseHttpApi::cameraCapabilities());
    return *list;
}

}  // namespace

SonyIpCamera* SonyIpCamera::instance() {
    static SonyIpCamera* const api = new SonyIpCamera;
    return api;
}
SonyIpCamera::SonyIpCamera() {
    addRequestRows(sonyRequests(), requests_);
    sonyList();
}
int SonyIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string SonyIpCamera::getFriendlyName() const {
    return "Sony";
}
std::string SonyIpCamera::getDeviceType() const {
    return "Sony.IpCamera";
}
const CapabilityList* SonyIpCamera::getCapabilities() const {
    return &sonyList();
}

SonyPTZIpCamera* SonyPTZIpCamera::instance() {
    static SonyPTZIpCamera* const api = new SonyPTZIpCamera;
    return api;
}
SonyPTZIpCamera::SonyPTZIpCamera() {
    addRequestRows(sonyPtzRequests(), requests_);
}
std::string SonyPTZIpCamera::getFriendlyName() const {
    return "Sony | PTZ";
}
std::string SonyPTZIpCamera::getDeviceType() const {
    return "Sony.IpCamera.PTZ";
}
int SonyPTZIpCamera::getInitRequestParser(
    int, std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const {
    parser = std::make_shared<Devices::SonyPtzInitRequestParser>();
    return 0;
}

bool isSonyApi(const IHttpApi* api) {
    return api && (api == SonyIpCamera::instance() || api == SonyPTZIpCamera::instance());
}

}  // namespace QNLib
