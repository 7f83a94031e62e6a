// Camera types described by brand-table rows.
#include "QNLib/Devices/Dynamic/DynamicIpCamera.h"

#include <cassert>

namespace QNLib {

void DynamicIpCamera::setRequest(int id, const HttpApiRequest& request) {
    requests_[id] = request;
}

void DynamicIpCamera::setVendorUrl(const std::string& url) {
    infoStrings_[4] = url;
}

void DynamicIpCamera::buildCapabilities() {
    capabilities_.addNameCapability();
    capabilities_.addAddressCapability();
    capabilities_.addPortCapability();
    capabilities_.addProtocolCapability("http");
    capabilities_.addUserNameCapability("");
    capabilities_.addPasswordCapability("");
    if (fishEye_) capabilities_.addFishEyeCapability();
    capabilitiesBuilt_ = true;
}

int DynamicIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}

std::string DynamicIpCamera::getFriendlyName() const {
    return friendlyName_;
}

std::string DynamicIpCamera::getDeviceType() const {
    return deviceType_;
}

std::string DynamicIpCamera::getModelName() const {
    return modelName_;
}

bool DynamicIpCamera::hasRecordedVideo() const {
    return false;
}

const CapabilityList* DynamicIpCamera::getCapabilities() const {
    assert(capabilitiesBuilt_ && "capabilitiesBuilt_");
    return &capabilities_;
}

int DynamicIpCamera::getPtzCapabilities() const {
    return ptzCapabilities_;
}

std::vector<PtzPreset> DynamicIpCamera::getPtzPresets() const {
    return ptzPresets_;
}

}  // namespace QNLib
