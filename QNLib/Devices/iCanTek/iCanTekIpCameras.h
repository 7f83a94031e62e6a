// The iCanTek cameras: the MPEG-4 type fetches one JPEG still per request; the H.264 type has
// three inputs, switches the chosen channel's encoder to MJPEG with its second init request and
// streams that channel. Both move continuously in eight directions with zoom and recall numbered
// presets. The recorder reads no reply of theirs; the viewer's parser moves H.264 cameras to the
// H.264 type. No registry holds them. Process-wide singletons, made on first use and never
// destroyed.
#pragma once

#include <string>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class iCanTekMpeg4IpCamera final : public BaseHttpApi {
public:
    static iCanTekMpeg4IpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "iCanTek"
    std::string getDeviceType() const override;    // "iCanTek.IpCamera.MPEG4"
    // Name, Address, Port, Protocol, UserName, Password.
    const CapabilityList* getCapabilities() const override;

private:
    iCanTekMpeg4IpCamera();
    ~iCanTekMpeg4IpCamera() = default;
};

class iCanTekH264IpCamera final : public BaseHttpApi {
public:
    static iCanTekH264IpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "iCanTek H264"
    std::string getDeviceType() const override;    // "iCanTek.IpCamera.H264"
    int getNumberOfInputs() const override;        // 3
    // Name, Address, Port, Protocol, UserName, Password, InputChannel "1" to "3" (default "1").
    const CapabilityList* getCapabilities() const override;

private:
    iCanTekH264IpCamera();
    ~iCanTekH264IpCamera() = default;
};

// True when api is one of the two singletons.
bool isICanTekApi(const IHttpApi* api);

}  // namespace QNLib
