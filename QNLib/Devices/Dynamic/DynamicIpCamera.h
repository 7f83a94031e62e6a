// The device type of a camera model described by a brand-table row: its names, request
// templates and PTZ data are set at run time rather than written into a class per model.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

// Filled through the setters by DynamicApiColl, completed with buildCapabilities and only read
// after it is registered, so any thread may read it without a lock.
class DynamicIpCamera final : public BaseHttpApi {
public:
    DynamicIpCamera() = default;
    DynamicIpCamera(const DynamicIpCamera&) = delete;
    DynamicIpCamera& operator=(const DynamicIpCamera&) = delete;
    ~DynamicIpCamera() = default;

    void setFriendlyName(const std::string& name) { friendlyName_ = name; }
    void setDeviceType(const std::string& type) { deviceType_ = type; }
    void setModelName(const std::string& name) { modelName_ = name; }
    // Stores a copy under the id, replacing one that is there.
    void setRequest(int id, const HttpApiRequest& request);
    void setPtzCapabilities(int capabilities) { ptzCapabilities_ = capabilities; }
    void setPtzPresets(const std::vector<PtzPreset>& presets) { ptzPresets_ = presets; }
    void setFishEye(bool fishEye) { fishEye_ = fishEye; }
    // Info string 4, the maker's product page.
    void setVendorUrl(const std::string& url);

    // Fills the capability list once the type is complete, before it is registered: Name,
    // Address, Port (80), Protocol ("http"), UserName and Password (optional, empty) and, with
    // the fish-eye choice, FishEye. Building it once keeps getCapabilities a pure read.
    void buildCapabilities();

    int getCategory() const override;  // DeviceCategory::Camera
    std::string getFriendlyName() const override;
    std::string getDeviceType() const override;
    std::string getModelName() const override;  // empty for the JPEG/MJPEG types
    bool hasRecordedVideo() const override;     // false
    const CapabilityList* getCapabilities() const override;
    int getPtzCapabilities() const override;
    std::vector<PtzPreset> getPtzPresets() const override;

    // The request templates by id.
    virtual const std::map<int, HttpApiRequest>* getRequests() const { return &requests_; }

private:
    std::string friendlyName_;
    std::string deviceType_;
    std::string modelName_;
    int32_t ptzCapabilities_ = 0;
    std::vector<PtzPreset> ptzPresets_;
    CapabilityList capabilities_;
    bool fishEye_ = false;
    bool capabilitiesBuilt_ = false;
};

}  // namespace QNLib
