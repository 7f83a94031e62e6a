#include "QNLib/Devices/Sanyo/SanyoIpCamera.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/Sanyo/SanyoTables.h"

namespace QNLib {

namespace {

const CapabilityList& sanyoList() {
    static const CapabilityList* const list =
        new CapabilityList(BaseHttpApi::cameraCapabilitiesWithChoices(InputChannel, 4, "1"));
    return *list;
}

}  // namespace

SanyoIpCamera* SanyoIpCamera::instance() {
    static SanyoIpCamera* const api = new SanyoIpCamera;
    return api;
}
SanyoIpCamera::SanyoIpCamera() {
    addRequestRows(sanyoRequests(), requests_);
    sanyoList();
}
int SanyoIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string SanyoIpCamera::getFriendlyName() const {
    return "Sanyo";
}
std::string SanyoIpCamera::getDeviceType() const {
    return "Sanyo.IpCamera";
}
const CapabilityList* SanyoIpCamera::getCapabilities() const {
    return &sanyoList();
}

}  // namespace QNLib
