#include "QNLib/Devices/Panasonic/PanasonicIpCameras.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNResolution.h"
#include "QNLib/Devices/Panasonic/PanasonicCppParser.h"
#include "QNLib/Devices/Panasonic/PanasonicTables.h"

namespace QNLib {

namespace {

const CapabilityList& panasonicCapabilities() {
    static const CapabilityList* const list = [] {
        auto* l = new CapabilityList(BaseHttpApi::cameraCapabilities());
        Capability quality;
        quality.setKind(Capability::Kind::StringEnum);
        quality.setDefaultString("Motion");
        quality.addValue("Good", "Motion");
        quality.addValue("Better", "Standard");
        quality.addValue("Best", "Clarity");
        l->set(Quality, quality);
        l->addIntRangeCapability(FramesPerSecond, 1, 10, 5, false);
        return l;
    }();
    return *list;
}

const std::set<Resolution>& panasonicResolutions() {
    static const std::set<Resolution>* const sizes =
        new std::set<Resolution>{Resolution(320, 240, "320"), Resolution(640, 480, "640")};
    return *sizes;
}

const std::vector<std::string>& panasonicPrefixes() {
    static const std::vector<std::string>* const prefixes = new std::vector<std::string>{"PANASONIC"};
    return *prefixes;
}

int newInitParser(std::shared_ptr<Network::Parser::IInitRequestParser>& parser) {
    parser = std::make_shared<Devices::PanasonicInitRequestParser>();
    return 0;
}

}  // namespace

PanasonicNewIpCamera* PanasonicNewIpCamera::instance() {
    static PanasonicNewIpCamera* const api = new PanasonicNewIpCamera;
    return api;
}

PanasonicNewIpCamera::PanasonicNewIpCamera() {
    addRequestRows(panasonicNewRequests(), requests_);
    panasonicCapabilities();
    panasonicResolutions();
    panasonicPrefixes();
}

int PanasonicNewIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string PanasonicNewIpCamera::getFriendlyName() const {
    return "Panasonic";
}
std::string PanasonicNewIpCamera::getDeviceType() const {
    return "Panasonic.IpCamera.New";
}
const std::set<Resolution>* PanasonicNewIpCamera::getResolutions() const {
    return &panasonicResolutions();
}
bool PanasonicNewIpCamera::supportsQuality() const {
    return true;
}
std::string PanasonicNewIpCamera::getQualityValue(int level) const {
    if (level <= 0) return "Motion";
    return level == 1 ? "Standard" : "Clarity";
}
const CapabilityList* PanasonicNewIpCamera::getCapabilities() const {
    return &panasonicCapabilities();
}
std::vector<std::string> PanasonicNewIpCamera::getBonjourPrefixes() const {
    return panasonicPrefixes();
}
int PanasonicNewIpCamera::getInitRequestParser(
    int, std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const {
    return newInitParser(parser);
}

PanasonicOldIpCamera* PanasonicOldIpCamera::instance() {
    static PanasonicOldIpCamera* const api = new PanasonicOldIpCamera;
    return api;
}

PanasonicOldIpCamera::PanasonicOldIpCamera() {
    addRequestRows(panasonicOldRequests(), requests_);
    panasonicCapabilities();
    panasonicResolutions();
    panasonicPrefixes();
}

int PanasonicOldIpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string PanasonicOldIpCamera::getFriendlyName() const {
    return "Panasonic v1";
}
std::string PanasonicOldIpCamera::getDeviceType() const {
    return "Panasonic.IpCamera.Old";
}
const std::set<Resolution>* PanasonicOldIpCamera::getResolutions() const {
    return &panasonicResolutions();
}
const CapabilityList* PanasonicOldIpCamera::getCapabilities() const {
    return &panasonicCapabilities();
}
std::vector<std::string> PanasonicOldIpCamera::getBonjourPrefixes() const {
    return panasonicPrefixes();
}
int PanasonicOldIpCamera::getInitRequestParser(
    int, std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const {
    return newInitParser(parser);
}
std::shared_ptr<Network::Parser::IInitVideoParser> PanasonicOldIpCamera::createInitVideoParser() const {
    return std::make_shared<Devices::PanasonicInitVideoRequestParser>();
}

}  // namespace QNLib
