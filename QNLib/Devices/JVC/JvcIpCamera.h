// The JVC camera: one JPEG per request at an optional frame rate, pan, tilt and zoom in relative
// steps, ten numbered presets. No init requests and no reply parser: the camera client gives the
// camera the type's PTZ capabilities and ten presets at every start. No registry holds it. A
// process-wide singleton, made on first use and never destroyed.
#pragma once

#include <string>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class JvcIpCamera final : public BaseHttpApi {
public:
    static JvcIpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "JVC"
    std::string getDeviceType() const override;    // "JVC.IpCamera"
    // Name, Address, Port, Protocol, UserName, Password, FramesPerSecond "1" to "10" (default "5").
    const CapabilityList* getCapabilities() const override;
    int getPtzCapabilities() const override;  // 120: Relative8, RelativeZoom, Presets
    int getPtzPresetCount() const override;   // 10

private:
    JvcIpCamera();
    ~JvcIpCamera() = default;
};

}  // namespace QNLib
