// The device type of one RTSP camera model that needs nothing but a stream path behind the
// camera's address and, for some models, factory credentials.
#pragma once

#include <string>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

// Built once at start-up and only read afterwards, so any thread may read it without a lock.
class BaseRtspIpCamera : public BaseHttpApi {
public:
    // Request 101 is "rtsp://{3}:{86}" + path (Address, PortRTSP) in mode 3. The capabilities are
    // Name, Address, UserName and Password with the factory credentials as defaults, RtspDriver,
    // PortRTSP (Int, 554) and TransportProtocol (the one choice "UDP").
    BaseRtspIpCamera(std::string name, std::string path, std::string userName, std::string password);
    BaseRtspIpCamera(const BaseRtspIpCamera&) = delete;
    BaseRtspIpCamera& operator=(const BaseRtspIpCamera&) = delete;
    ~BaseRtspIpCamera() = default;

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // the name
    std::string getDeviceType() const override;    // "RTSP." + the name
    const CapabilityList* getCapabilities() const override;
    bool hasRecordedVideo() const override;  // false

    const std::string& getPath() const { return path_; }

protected:
    std::string name_;
    std::string path_;
    std::string userName_;
    std::string password_;
    CapabilityList capabilities_;
};

}  // namespace QNLib
