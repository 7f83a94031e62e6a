// The generic MJPEG and JPEG camera types: any camera whose picture-stream or snapshot URL the
// user gives whole.
#pragma once

#include <string>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

// Request 101 is the camera's StreamUri (41); the capabilities are Name, Address, UserName and
// Password (optional, empty) and StreamUri. Without a Port capability the camera client sends
// these types no root probe.
class StreamUriIpCamera : public BaseHttpApi {
public:
    StreamUriIpCamera(const StreamUriIpCamera&) = delete;
    StreamUriIpCamera& operator=(const StreamUriIpCamera&) = delete;

    int getCategory() const override;  // DeviceCategory::Camera
    std::string getFriendlyName() const override;
    std::string getDeviceType() const override;
    const CapabilityList* getCapabilities() const override;
    bool hasRecordedVideo() const override;  // false

protected:
    StreamUriIpCamera(const char* friendlyName, const char* typeId, int32_t mode);
    ~StreamUriIpCamera() = default;

private:
    std::string friendlyName_;
    std::string typeId_;
    CapabilityList capabilities_;
};

// Type id " IpCamera.mjpeg", display name "Generic | MJPEG": a multipart picture stream (mode 1).
class MjpegIpCamera final : public StreamUriIpCamera {
public:
    static constexpr const char* kTypeId = " IpCamera.mjpeg";
    // The process-wide singleton, made on first use and never destroyed; compared by identity.
    static MjpegIpCamera* instance();

private:
    MjpegIpCamera();
    ~MjpegIpCamera() = default;
};

// Type id " IpCamera.jpeg", display name "Generic | JPEG": one picture per request (mode 2).
class JpegIpCamera final : public StreamUriIpCamera {
public:
    static constexpr const char* kTypeId = " IpCamera.jpeg";
    static JpegIpCamera* instance();

private:
    JpegIpCamera();
    ~JpegIpCamera() = default;
};

}  // namespace QNLib
