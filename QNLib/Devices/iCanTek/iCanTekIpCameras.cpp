#include "QNLib/Devices/iCanTek/iCanTekIpCameras.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/iCanTek/iCanTekTables.h"

namespace QNLib {

namespace {

const CapabilityList& mpeg4List() {
    static const CapabilityList* const list = new CapabilityList(BaseHttpApi::cameraCapabilities());
    return *list;
}

const CapabilityList& h264List() {
    static const CapabilityList* const list =
        new CapabilityList(BaseHttpApi::cameraCapabilitiesWithChoices(InputChannel, 3, "1"));
    return *list;
}

}  // namespace

iCanTekMpeg4IpCamera* iCanTekMpeg4IpCamera::instance() {
    static iCanTekMpeg4IpCamera* const api = new iCanTekMpeg4IpCamera;
    return api;
}
iCanTekMpeg4IpCamera::iCanTekMpeg4IpCamera() {
    addRequestRows(iCanTekRequests(), requests_);
    addRequestRows(iCanTekMpeg4Requests(), requests_);
    mpeg4List();
}
int iCanTekMpeg4IpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string iCanTekMpeg4IpCamera::getFriendlyName() const {
    return "iCanTek";
}
std::string iCanTekMpeg4IpCamera::getDeviceType() const {
    return "iCanTek.IpCamera.MPEG4";
}
const CapabilityList* iCanTekMpeg4IpCamera::getCapabilities() const {
    return &mpeg4List();
}

iCanTekH264IpCamera* iCanTekH264IpCamera::instance() {
    static iCanTekH264IpCamera* const api = new iCanTekH264IpCamera;
    return api;
}
iCanTekH264IpCamera::iCanTekH264IpCamera() {
    addRequestRows(iCanTekRequests(), requests_);
    addRequestRows(iCanTekH264Requests(), requests_);
    h264List();
}
int iCanTekH264IpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string iCanTekH264IpCamera::getFriendlyName() const {
    return "iCanTek H264";
}
std::string iCanTekH264IpCamera::getDeviceType() const {
    return "iCanTek.IpCamera.H264";
}
int iCanTekH264IpCamera::getNumberOfInputs() const {
    return 3;
}
const CapabilityList* iCanTekH264IpCamera::getCapabilities() const {
    return &h264List();
}

bool isICanTekApi(const IHttpApi* api) {
    return api && (api == iCanTekMpeg4IpCamera::instance() || api == iCanTekH264IpCamera::instance());
}

}  // namespace QNLib
