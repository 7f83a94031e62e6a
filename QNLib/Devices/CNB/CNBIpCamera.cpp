#include "QNLib/Devices/CNB/CNBIpCamera.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/CNB/CnbTables.h"

namespace QNLib {

namespace {

const CapabilityList& cnbCapabilities() {
    static const CapabilityList* const list = new CapabilityList(BaseHttpApi::cameraCapabilities());
    return *list;
}

const std::vector<std::string>& cnbPrefixes() {
    static const std::vector<std::string>* const prefixes = new std::vector<std::string>{"CNB", "XNET"};
    return *prefixes;
}

}  // namespace

CNBIpCamera* CNBIpCamera::instance() {
    static CNBIpCamera* const api = new CNBIpCamera;
    return api;
}

CNBIpCamera::CNBIpCamera() {
    addRequestRows(cnbRequests(), requests_);
    cnbCapabilities();
    cnbPrefixes();
}

int CNBIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string CNBIpCamera::getFriendlyName() const {
    return "CNB";
}
std::string CNBIpCamera::getDeviceType() const {
    return "CNBIpCamera";
}
std::string CNBIpCamera::getDefaultUserName() const {
    return cnbDefaultUserName();
}
std::string CNBIpCamera::getDefaultPassword() const {
    return cnbDefaultPassword();
}
const CapabilityList* CNBIpCamera::getCapabilities() const {
    return &cnbCapabilities();
}
std::vector<std::string> CNBIpCamera::getBonjourPrefixes() const {
    return cnbPrefixes();
}

}  // namespace QNLib
