// The Sony cameras: the general type fetches the picture stream, the PTZ type adds one relative
// step per request, preset recall and the preset-list inquiry (request 20). No registry holds
// them. Process-wide singletons, made on first use and never destroyed.
#pragma once

#include <memory>
#include <string>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class SonyIpCamera : public BaseHttpApi {
public:
    static SonyIpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "Sony"
    std::string getDeviceType() const override;    // "Sony.IpCamera"
    // Name, Address, Port, Protocol, UserName, Password.
    const CapabilityList* getCapabilities() const override;

protected:
    SonyIpCamera();
    ~SonyIpCamera() = default;
};

// The preset list comes as request 20, which the camera client sends after the init requests
// without reading its reply: on the recorder the parser is handed out but never called.
class SonyPTZIpCamera final : public SonyIpCamera {
public:
    static SonyPTZIpCamera* instance();

    std::string getFriendlyName() const override;  // "Sony | PTZ"
    std::string getDeviceType() const override;    // "Sony.IpCamera.PTZ"
    // A new Devices::SonyPtzInitRequestParser for any request; 0.
    int getInitRequestParser(int id,
                             std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const override;

private:
    SonyPTZIpCamera();
    ~SonyPTZIpCamera() = default;
};

// True when api is one of the two singletons.
bool isSonyApi(const IHttpApi* api);

}  // namespace QNLib
