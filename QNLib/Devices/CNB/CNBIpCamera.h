// The CNB camera type: JPEG pictures, two init requests whose replies the recorder does not read,
// the camera's motion stream (request 300, a raw TCP exchange that nothing on the recorder opens)
// and pan-tilt-zoom without a zoom stop. No registry holds it. A process-wide singleton, made on
// first use and never destroyed; its requests, capabilities and Bonjour prefixes are built with it.
#pragma once

#include <string>
#include <vector>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class CNBIpCamera final : public BaseHttpApi {
public:
    static CNBIpCamera* instance();

    int getCategory() const override;                 // DeviceCategory::Camera
    std::string getFriendlyName() const override;     // "CNB"
    std::string getDeviceType() const override;       // "CNBIpCamera"
    std::string getDefaultUserName() const override;  // the maker's default, from the data file
    std::string getDefaultPassword() const override;
    // Name, Address, Port, Protocol, UserName, Password.
    const CapabilityList* getCapabilities() const override;
    std::vector<std::string> getBonjourPrefixes() const override;  // "CNB", "XNET"

private:
    CNBIpCamera();
    ~CNBIpCamera() = default;
};

}  // namespace QNLib
