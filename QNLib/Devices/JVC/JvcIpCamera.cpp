#include "QNLib/Devices/JVC/JvcIpCamera.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/JVC/JvcTables.h"

namespace QNLib {

namespace {

const CapabilityList& jvcList() {
    static const CapabilityList* const list =
        new CapabilityList(BaseHttpApi::cameraCapabilitiesWithChoices(FramesPerSecond, 10, "5"));
    return *list;
}

}  // namespace

JvcIpCamera* JvcIpCamera::instance() {
    static JvcIpCamera* const api = new JvcIpCamera;
    return api;
}
JvcIpCamera::JvcIpCamera() {
    addRequestRows(jvcRequests(), requests_);
    jvcList();
}
int JvcIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string JvcIpCamera::getFriendlyName() const {
    return "JVC";
}
std::string JvcIpCamera::getDeviceType() const {
    return "JVC.IpCamera";
}
const CapabilityList* JvcIpCamera::getCapabilities() const {
    return &jvcList();
}
int JvcIpCamera::getPtzCapabilities() const {
    return PtzCapability::RelativePanTilt | PtzCapability::RelativeDiagonals | PtzCapability::RelativeZoom |
           PtzCapability::Presets;
}
int JvcIpCamera::getPtzPresetCount() const {
    return 10;
}

}  // namespace QNLib
