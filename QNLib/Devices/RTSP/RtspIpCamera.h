// The generic RTSP camera type: any camera whose stream URL the user gives whole.
#pragma once

#include "QNLib/Devices/RTSP/BaseRtspIpCamera.h"

namespace QNLib {

// Type id " IpCamera.rtsp" (the leading blank files it under " Generic"), display name
// "Generic | RTSP". Request 101 is the camera's StreamUri (41) in mode 3; the capabilities are those
// of BaseRtspIpCamera without factory credentials, plus StreamUri. Without a Port capability the
// camera client sends it no root probe.
class RtspIpCamera final : public BaseRtspIpCamera {
public:
    static constexpr const char* kTypeId = " IpCamera.rtsp";

    // The process-wide singleton, made on first use and never destroyed; compared by identity.
    static RtspIpCamera* instance();

    std::string getDeviceType() const override;

private:
    RtspIpCamera();
    ~RtspIpCamera() = default;
};

}  // namespace QNLib
