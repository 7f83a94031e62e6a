// The March Networks camera: an MJPEG stream of channel 1 or 2, on port 8888. No registry holds
// it. A process-wide singleton, made on first use and never destroyed.
#pragma once

#include <string>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class MarchIpCamera final : public BaseHttpApi {
public:
    static MarchIpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "March Networks"
    std::string getDeviceType() const override;    // "March.IpCamera"
    int getDefaultPort() const override;           // 8888
    int getNumberOfInputs() const override;        // 2
    // Name, Address, Port, Protocol, UserName, Password, InputChannel "1" or "2" (default "1").
    const CapabilityList* getCapabilities() const override;

private:
    MarchIpCamera();
    ~MarchIpCamera() = default;
};

}  // namespace QNLib
