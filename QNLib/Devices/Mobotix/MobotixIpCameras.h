// The Mobotix camera types, single JPEG pictures without init requests: the maker's cameras in
// general and the M24. No registry holds them. Process-wide singletons, made on first use and
// never destroyed; their requests, capabilities, sizes and Bonjour prefixes are built with them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

// The picture of the camera's Width, Height and Quality.
class MobotixIpCamera : public BaseHttpApi {
public:
    static MobotixIpCamera* instance();

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "Mobotix"
    std::string getDeviceType() const override;    // "MobotixIpCamera"
    // 160x120, 320x240, 640x480, 1280x960.
    const std::set<Resolution>* getResolutions() const override;
    bool supportsQuality() const override;  // true
    // Levels 0 (and below) Good "40", 1 Better "55", 2 (and above) Best "70".
    std::string getQualityValue(int level) const override;
    // Name, Address, Port, Protocol, UserName, Password, Quality.
    const CapabilityList* getCapabilities() const override;
    std::vector<std::string> getBonjourPrefixes() const override;  // "Mobotix"
    bool hasRecordedVideo() const override;                        // true

protected:
    MobotixIpCamera();
    ~MobotixIpCamera() = default;
};

// The current picture without arguments: no sizes and no quality, though the quality levels keep
// the general type's values.
class MobotixIpCameraM24 final : public MobotixIpCamera {
public:
    static MobotixIpCameraM24* instance();

    std::string getFriendlyName() const override;                 // "Mobotix | M24"
    std::string getDeviceType() const override;                   // "MobotixIpCamera.M24"
    const std::set<Resolution>* getResolutions() const override;  // null
    bool supportsQuality() const override;                        // false
    // Name, Address, Port, Protocol, UserName, Password.
    const CapabilityList* getCapabilities() const override;

private:
    MobotixIpCameraM24();
    ~MobotixIpCameraM24() = default;
};

// True when api is one of the two singletons.
bool isMobotixApi(const IHttpApi* api);

}  // namespace QNLib
