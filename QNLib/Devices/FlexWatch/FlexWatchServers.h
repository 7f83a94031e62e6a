// The FlexWATCH video servers with several inputs: the NVR (one JPEG per request) and the FW50
// (an MJPEG stream). Cameras, on the base's list of Name, Address, Port and Protocol. No registry
// holds them. Process-wide singletons, made on first use and never destroyed.
#pragma once

#include <string>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class FlexWatchNVR final : public BaseHttpApi {
public:
    static FlexWatchNVR* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "FlexWATCH | NVR"
    std::string getDeviceType() const override;    // "FlexWatch.NVR"
    int getNumberOfInputs() const override;        // 4

private:
    FlexWatchNVR();
    ~FlexWatchNVR() = default;
};

class FlexWatchFW50 final : public BaseHttpApi {
public:
    static FlexWatchFW50* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "FlexWATCH | FW50"
    std::string getDeviceType() const override;    // "FlexWatch.FW50"
    int getNumberOfInputs() const override;        // 2

private:
    FlexWatchFW50();
    ~FlexWatchFW50() = default;
};

}  // namespace QNLib
