#include "QNLib/Devices/March/MarchIpCamera.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/March/MarchTables.h"

namespace QNLib {

namespace {

const CapabilityList& marchList() {
    static const CapabilityList* const list =
        new CapabilityList(BaseHttpApi::cameraCapabilitiesWithChoices(InputChannel, 2, "1"));
    return *list;
}

}  // namespace

MarchIpCamera* MarchIpCamera::instance() {
    static MarchIpCamera* const api = new MarchIpCamera;
    return api;
}
MarchIpCamera::MarchIpCamera() {
    addRequestRows(marchRequests(), requests_);
    marchList();
}
int MarchIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string MarchIpCamera::getFriendlyName() const {
    return "March Networks";
}
std::string MarchIpCamera::getDeviceType() const {
    return "March.IpCamera";
}
int MarchIpCamera::getDefaultPort() const {
    return 8888;
}
int MarchIpCamera::getNumberOfInputs() const {
    return 2;
}
const CapabilityList* MarchIpCamera::getCapabilities() const {
    return &marchList();
}

}  // namespace QNLib
