#include "QNLib/Devices/Trendnet/TrendnetIpCameras.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/RTSP/BuiltInTemplateTables.h"
#include "QNLib/Devices/Trendnet/TrendnetTables.h"

namespace QNLib {

namespace {

const CapabilityList& trendnetList() {
    static const CapabilityList* const list = new CapabilityList(BaseHttpApi::cameraCapabilities());
    return *list;
}

}  // namespace

TrendnetIpCamera* TrendnetIpCamera::instance() {
    static TrendnetIpCamera* const api = new TrendnetIpCamera;
    return api;
}
TrendnetIpCamera::TrendnetIpCamera() {
    for (const AbusTemplateRow& row : trendnetTemplateTable()) requests_[row.requestId] = row.toRequest();
    trendnetList();
}
int TrendnetIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string TrendnetIpCamera::getFriendlyName() const {
    return "Trendnet";
}
std::string TrendnetIpCamera::getDeviceType() const {
    return "Trendnet.IpCamera";
}
const CapabilityList* TrendnetIpCamera::getCapabilities() const {
    return &trendnetList();
}

TrendnetIpCameraIp400Ptz* TrendnetIpCameraIp400Ptz::instance() {
    static TrendnetIpCameraIp400Ptz* const api = new TrendnetIpCameraIp400Ptz;
    return api;
}
TrendnetIpCameraIp400Ptz::TrendnetIpCameraIp400Ptz() {
    addRequestRows(trendnetIp400Requests(), requests_);
    trendnetList();
}
int TrendnetIpCameraIp400Ptz::getCategory() const {
    return DeviceCategory::Camera;
}
std::string TrendnetIpCameraIp400Ptz::getFriendlyName() const {
    return "Trendnet | TV-IP400";
}
std::string TrendnetIpCameraIp400Ptz::getDeviceType() const {
    return "Trendnet.IpCamera.TV-IP400";
}
const CapabilityList* TrendnetIpCameraIp400Ptz::getCapabilities() const {
    return &trendnetList();
}

}  // namespace QNLib
