// The Trendnet cameras: the general type (MJPEG, the parameter list as init request, pan and tilt
// and presets by position for the models the viewer's parser knows) and the TV-IP400 (one JPEG
// per request, form POSTs to move), which is not a kind of the general type. No registry holds
// them. Process-wide singletons, made on first use and never destroyed.
#pragma once

#include <string>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class TrendnetIpCamera final : public BaseHttpApi {
public:
    static TrendnetIpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "Trendnet"
    std::string getDeviceType() const override;    // "Trendnet.IpCamera"
    // Name, Address, Port, Protocol, UserName, Password.
    const CapabilityList* getCapabilities() const override;

private:
    TrendnetIpCamera();
    ~TrendnetIpCamera() = default;
};

class TrendnetIpCameraIp400Ptz final : public BaseHttpApi {
public:
    static TrendnetIpCameraIp400Ptz* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "Trendnet | TV-IP400"
    std::string getDeviceType() const override;    // "Trendnet.IpCamera.TV-IP400"
    // Name, Address, Port, Protocol, UserName, Password.
    const CapabilityList* getCapabilities() const override;

private:
    TrendnetIpCameraIp400Ptz();
    ~TrendnetIpCameraIp400Ptz() = default;
};

}  // namespace QNLib
