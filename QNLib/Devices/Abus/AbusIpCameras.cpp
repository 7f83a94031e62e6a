#include "QNLib/Devices/Abus/AbusIpCameras.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/RTSP/BuiltInTemplateTables.h"

namespace QNLib {

namespace {

const CapabilityList& abusList() {
    static const CapabilityList* const list = new CapabilityList(BaseHttpApi::cameraCapabilities());
    return *list;
}

// The table's single-picture row, which only the TVIP20500 stores (over the stream).
bool isSinglePicture(const AbusTemplateRow& row) {
    return row.requestId == arGetJpeg && row.mode == RequestMode::One;
}

}  // namespace

AbusIpCamera* AbusIpCamera::instance() {
    static AbusIpCamera* const api = new AbusIpCamera;
    return api;
}
AbusIpCamera::AbusIpCamera() {
    for (const AbusTemplateRow& row : abusTemplateTable())
        if (!isSinglePicture(row)) requests_[row.requestId] = row.toRequest();
    abusList();
}
int AbusIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string AbusIpCamera::getFriendlyName() const {
    return "ABUS";
}
std::string AbusIpCamera::getDeviceType() const {
    return "Abus.IpCamera";
}
const CapabilityList* AbusIpCamera::getCapabilities() const {
    return &abusList();
}

AbusTVIP20500IpCamera* AbusTVIP20500IpCamera::instance() {
    static AbusTVIP20500IpCamera* const api = new AbusTVIP20500IpCamera;
    return api;
}
AbusTVIP20500IpCamera::AbusTVIP20500IpCamera() {
    for (const AbusTemplateRow& row : abusTemplateTable())
        if (isSinglePicture(row)) requests_[row.requestId] = row.toRequest();
}
std::string AbusTVIP20500IpCamera::getFriendlyName() const {
    return "ABUS | TVIP20500";
}
std::string AbusTVIP20500IpCamera::getDeviceType() const {
    return "Abus.IpCamera.TVIP20500";
}

bool isAbusApi(const IHttpApi* api) {
    return api && (api == AbusIpCamera::instance() || api == AbusTVIP20500IpCamera::instance());
}

}  // namespace QNLib
