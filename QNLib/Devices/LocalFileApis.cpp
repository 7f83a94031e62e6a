// The four local-file item types and the computer's own camera type.
#include "QNLib/Devices/LocalFileApis.h"

#include <iterator>

namespace QNLib {

namespace {

Capability textCapability(bool readOnly) {
    Capability capability;
    capability.setKind(Capability::Kind::String);
    capability.setReadOnly(readOnly);
    return capability;
}

}  // namespace

SnapshotApi* SnapshotApi::instance() {
    static SnapshotApi api;
    return &api;
}

SnapshotApi::SnapshotApi() {
    capabilities_.addNameCapability();
    capabilities_.set(Comment, textCapability(false));
}

const CapabilityList* SnapshotApi::getCapabilities() const {
    return &capabilities_;
}

int SnapshotApi::getCategory() const {
    return DeviceCategory::Snapshot;
}
std::string SnapshotApi::getFriendlyName() const {
    return "Snapshot";
}
std::string SnapshotApi::getDeviceType() const {
    return "Snapshot";
}

SnapshotGroupApi* SnapshotGroupApi::instance() {
    static SnapshotGroupApi api;
    return &api;
}

int SnapshotGroupApi::getCategory() const {
    return DeviceCategory::SnapshotGroup;
}
std::string SnapshotGroupApi::getFriendlyName() const {
    return "Snapshots";
}
std::string SnapshotGroupApi::getDeviceType() const {
    return "SnapshotGroup";
}
const CapabilityList* SnapshotGroupApi::getCapabilities() const {
    return &capabilities_;
}

MovieApi* MovieApi::instance() {
    static MovieApi api;
    return &api;
}

MovieApi::MovieApi() {
    capabilities_.addNameCapability();
    capabilities_.set(Comment, textCapability(false));
    capabilities_.set(SavedMoviePath, textCapability(true));
    capabilities_.set(StartTime, textCapability(true));
    capabilities_.set(EndTime, textCapability(true));
}

const CapabilityList* MovieApi::getCapabilities() const {
    return &capabilities_;
}

int MovieApi::getCategory() const {
    return DeviceCategory::Movie;
}
std::string MovieApi::getFriendlyName() const {
    return "Movie";
}
std::string MovieApi::getDeviceType() const {
    return "Movie";
}

MovieGroupApi* MovieGroupApi::instance() {
    static MovieGroupApi api;
    return &api;
}

int MovieGroupApi::getCategory() const {
    return DeviceCategory::MovieGroup;
}
std::string MovieGroupApi::getFriendlyName() const {
    return "Movies";
}
std::string MovieGroupApi::getDeviceType() const {
    return "MovieGroup";
}
const CapabilityList* MovieGroupApi::getCapabilities() const {
    return &capabilities_;
}

MacLocalCamApi* MacLocalCamApi::instance() {
    // Never destroyed, like the camera types of the registry.
    static MacLocalCamApi* const api = new MacLocalCamApi;
    return api;
}

MacLocalCamApi::MacLocalCamApi() {
    requests_[arGetJpeg] =
        HttpApiRequest(std::string(), std::string(), nullptr, 0, RequestMode::One, RequestMethod::Get);
    capabilities_.addNameCapability();
    Capability quality;
    quality.setKind(Capability::Kind::StringEnum);
    quality.setDefaultString("60");
    quality.addValue("Good", "60");
    quality.addValue("Better", "45");
    quality.addValue("Best", "30");
    capabilities_.set(Quality, quality);
}

int MacLocalCamApi::getCategory() const {
    return DeviceCategory::Camera;
}
std::string MacLocalCamApi::getFriendlyName() const {
    return "Local Camera/iSight";
}
std::string MacLocalCamApi::getDeviceType() const {
    return "Mac.LocalCamera";
}
const CapabilityList* MacLocalCamApi::getCapabilities() const {
    return &capabilities_;
}

void getLocalFileApis(IHttpApi* const*& table, int& count) {
    static IHttpApi* const apis[] = {SnapshotApi::instance(), SnapshotGroupApi::instance(),
                                     MovieApi::instance(), MovieGroupApi::instance()};
    table = apis;
    count = static_cast<int>(std::size(apis));
}

}  // namespace QNLib
