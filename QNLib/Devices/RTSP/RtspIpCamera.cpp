// The generic RTSP camera type.
#include "QNLib/Devices/RTSP/RtspIpCamera.h"

namespace QNLib {

RtspIpCamera::RtspIpCamera()
    : BaseRtspIpCamera("Generic | RTSP", std::string(), std::string(), std::string()) {
    requests_[arGetJpeg] =
        HttpApiRequest("{41}", std::string(), nullptr, 0, RequestMode::Rtp, RequestMethod::Automatic);
    Capability streamUri;
    streamUri.setKind(Capability::Kind::String);
    capabilities_.set(StreamUri, streamUri);
}

RtspIpCamera* RtspIpCamera::instance() {
    static RtspIpCamera* const type = new RtspIpCamera;  // never freed, like every type
    return type;
}

std::string RtspIpCamera::getDeviceType() const {
    return kTypeId;
}

}  // namespace QNLib
