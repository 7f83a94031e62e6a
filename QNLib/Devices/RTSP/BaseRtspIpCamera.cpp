// RTSP camera models reached by a stream path.
#include "QNLib/Devices/RTSP/BaseRtspIpCamera.h"

namespace QNLib {

BaseRtspIpCamera::BaseRtspIpCamera(std::string name, std::string path, std::string userName,
                                   std::string password)
    : name_(std::move(name)),
      path_(std::move(path)),
      userName_(std::move(userName)),
      password_(std::move(password)) {
    requests_[arGetJpeg] = HttpApiRequest("rtsp://{3}:{86}" + path_, std::string(), nullptr, 0,
                                          RequestMode::Rtp, RequestMethod::Automatic);
    capabilities_.addNameCapability();
    capabilities_.addAddressCapability();
    capabilities_.addUserNameCapability(userName_);
    capabilities_.addPasswordCapability(password_);
    capabilities_.addRtspDriverCapability();
    Capability port;
    port.setKind(Capability::Kind::Int);
    port.setDefaultInt(554);
    capabilities_.set(PortRTSP, port);
    Capability transport;
    transport.setKind(Capability::Kind::StringEnum);
    transport.addValue("UDP", "UDP");
    transport.setDefaultString("UDP");
    capabilities_.set(TransportProtocol, transport);
}

int BaseRtspIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}

std::string BaseRtspIpCamera::getFriendlyName() const {
    return name_;
}

std::string BaseRtspIpCamera::getDeviceType() const {
    return "RTSP." + name_;
}

const CapabilityList* BaseRtspIpCamera::getCapabilities() const {
    return &capabilities_;
}

bool BaseRtspIpCamera::hasRecordedVideo() const {
    return false;
}

}  // namespace QNLib
