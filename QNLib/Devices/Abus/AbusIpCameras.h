// The ABUS cameras: the general type streams MJPEG, the TVIP20500 fetches one JPEG per request.
// Both send the parameter list as init request without reading it (the viewer's parser does),
// move in eight directions until stopped and recall presets by name. Their requests come from
// the Abus template table (QNLib/Devices/RTSP/BuiltInTemplateTables.h). No registry holds them.
// Process-wide singletons, made on first use and never destroyed.
#pragma once

#include <string>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class AbusIpCamera : public BaseHttpApi {
public:
    static AbusIpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "ABUS"
    std::string getDeviceType() const override;    // "Abus.IpCamera"
    // Name, Address, Port, Protocol, UserName, Password.
    const CapabilityList* getCapabilities() const override;

protected:
    AbusIpCamera();
    ~AbusIpCamera() = default;
};

class AbusTVIP20500IpCamera final : public AbusIpCamera {
public:
    static AbusTVIP20500IpCamera* instance();

    std::string getFriendlyName() const override;  // "ABUS | TVIP20500"
    std::string getDeviceType() const override;    // "Abus.IpCamera.TVIP20500"

private:
    AbusTVIP20500IpCamera();
    ~AbusTVIP20500IpCamera() = default;
};

// True when api is one of the two singletons.
bool isAbusApi(const IHttpApi* api);

}  // namespace QNLib
