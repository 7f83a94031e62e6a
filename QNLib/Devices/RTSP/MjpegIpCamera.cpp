// The generic MJPEG and JPEG camera types.
#include "QNLib/Devices/RTSP/MjpegIpCamera.h"

namespace QNLib {

StreamUriIpCamera::StreamUriIpCamera(const char* friendlyName, const char* typeId, int32_t mode)
    : friendlyName_(friendlyName), typeId_(typeId) {
    requests_[arGetJpeg] = HttpApiRequest("{41}", std::string(), nullptr, 0, mode, RequestMethod::Automatic);
    capabilities_.addNameCapability();
    capabilities_.addAddressCapability();
    capabilities_.addUserNameCapability("");
    capabilities_.addPasswordCapability("");
    Capability streamUri;
    streamUri.setKind(Capability::Kind::String);
    capabilities_.set(StreamUri, streamUri);
}

int StreamUriIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}

std::string StreamUriIpCamera::getFriendlyName() const {
    return friendlyName_;
}

std::string StreamUriIpCamera::getDeviceType() const {
    return typeId_;
}

const CapabilityList* StreamUriIpCamera::getCapabilities() const {
    return &capabilities_;
}

bool StreamUriIpCamera::hasRecordedVideo() const {
    return false;
}

MjpegIpCamera::MjpegIpCamera() : StreamUriIpCamera("Generic | MJPEG", kTypeId, RequestMode::Stream) {}

MjpegIpCamera* MjpegIpCamera::instance() {
    static MjpegIpCamera* const type = new MjpegIpCamera;  // never freed, like every type
    return type;
}

JpegIpCamera::JpegIpCamera() : StreamUriIpCamera("Generic | JPEG", kTypeId, RequestMode::One) {}

JpegIpCamera* JpegIpCamera::instance() {
    static JpegIpCamera* const type = new JpegIpCamera;
    return type;
}

}  // namespace QNLib
