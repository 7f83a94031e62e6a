#include "QNLib/Devices/Mobotix/MobotixIpCameras.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNResolution.h"
#include "QNLib/Devices/Mobotix/MobotixTables.h"

namespace QNLib {

namespace {

const CapabilityList& baseList() {
    static const CapabilityList* const list = new CapabilityList(BaseHttpApi::cameraCapabilities());
    return *list;
}

const CapabilityList& qualityList() {
    static const CapabilityList* const list = [] {
        auto* l = new CapabilityList(BaseHttpApi::cameraCapabilities());
        Capability quality;
        quality.setKind(Capability::Kind::StringEnum);
        quality.setDefaultString("40");
        quality.addValue("Good", "40");
        quality.addValue("Better", "55");
        quality.addValue("Best", "70");
        l->set(Quality, quality);
        return l;
    }();
    return *list;
}

const std::set<Resolution>& mobotixResolutions() {
    static const std::set<Resolution>* const sizes = new std::set<Resolution>{
        Resolution(160, 120), Resolution(320, 240), Resolution(640, 480), Resolution(1280, 960)};
    return *sizes;
}

const std::vector<std::string>& mobotixPrefixes() {
    static const std::vector<std::string>* const prefixes = new std::vector<std::string>{"Mobotix"};
    return *prefixes;
}

}  // namespace

MobotixIpCamera* MobotixIpCamera::instance() {
    static MobotixIpCamera* const api = new MobotixIpCamera;
    return api;
}

MobotixIpCamera::MobotixIpCamera() {
    addRequestRows(mobotixRequests(), requests_);
    baseList();
    qualityList();
    mobotixResolutions();
    mobotixPrefixes();
}

int MobotixIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string MobotixIpCamera::getFriendlyName() const {
    return "Mobotix";
}
std::string MobotixIpCamera::getDeviceType() const {
    return "MobotixIpCamera";
}
const std::set<Resolution>* MobotixIpCamera::getResolutions() const {
    return &mobotixResolutions();
}
bool MobotixIpCamera::supportsQuality() const {
    return true;
}
std::string MobotixIpCamera::getQualityValue(int level) const {
    if (level <= 0) return "40";
    return level == 1 ? "55" : "70";
}
const CapabilityList* MobotixIpCamera::getCapabilities() const {
    return &qualityList();
}
std::vector<std::string> MobotixIpCamera::getBonjourPrefixes() const {
    return mobotixPrefixes();
}
bool MobotixIpCamera::hasRecordedVideo() const {
    return true;
}

MobotixIpCameraM24* MobotixIpCameraM24::instance() {
    static MobotixIpCameraM24* const api = new MobotixIpCameraM24;
    return api;
}

MobotixIpCameraM24::MobotixIpCameraM24() {
    addRequestRows(mobotixM24Requests(), requests_);
}

std::string MobotixIpCameraM24::getFriendlyName() const {
    return "Mobotix | M24";
}
std::string MobotixIpCameraM24::getDeviceType() const {
    return "MobotixIpCamera.M24";
}
const std::set<Resolution>* MobotixIpCameraM24::getResolutions() const {
    return nullptr;
}
bool MobotixIpCameraM24::supportsQuality() const {
    return false;
}
const CapabilityList* MobotixIpCameraM24::getCapabilities() const {
    return &baseList();
}

bool isMobotixApi(const IHttpApi* api) {
    return api && (api == MobotixIpCamera::instance() || api == MobotixIpCameraM24::instance());
}

}  // namespace QNLib
