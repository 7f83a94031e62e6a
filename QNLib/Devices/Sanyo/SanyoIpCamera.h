// The Sanyo camera: one JPEG of stream 1 to 4 per request, each request with the session cookie.
// Its live-id request (116) is its init request again; without an init-video parser the
// recorder's input stream sends it before each connection and reads nothing from a 200 reply.
// No registry holds it. A process-wide singleton, made on first use and never destroyed.
#pragma once

#include <string>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class SanyoIpCamera final : public BaseHttpApi {
public:
    static SanyoIpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "Sanyo"
    std::string getDeviceType() const override;    // "Sanyo.IpCamera"
    // Name, Address, Port, Protocol, UserName, Password, InputChannel "1" to "4" (default "1").
    const CapabilityList* getCapabilities() const override;

private:
    SanyoIpCamera();
    ~SanyoIpCamera() = default;
};

}  // namespace QNLib
