// The six Axis types. Their lists are function-local statics built once (also when two threads
// make the first call together) and only read afterwards; the constructors build them, so that a
// type is complete once it exists.
#include "QNLib/Devices/Axis/AxisIpCameras.h"

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNResolution.h"
#include "QNLib/Devices/Axis/AxisCppParser.h"
#include "QNLib/Devices/Axis/AxisTables.h"

namespace QNLib {

namespace {

Capability choice(const char* defaultText) {
    Capability capability;
    capability.setKind(Capability::Kind::StringEnum);
    capability.setDefaultString(defaultText);
    return capability;
}

// Labels 1 to 4; the stored value counts from 0 and the templates send it plus one.
Capability inputChannel() {
    Capability capability = choice("0");
    for (int n = 0; n < 4; ++n) capability.addValue(std::to_string(n + 1), std::to_string(n));
    return capability;
}

Capability quality() {
    Capability capability = choice("60");
    capability.addValue("Good", "60");
    capability.addValue("Better", "45");
    capability.addValue("Best", "30");
    return capability;
}

CapabilityList* buildList(bool withInput, bool withFrameRate) {
    auto* list = new CapabilityList(BaseHttpApi::cameraCapabilities());
    if (withInput) list->set(InputChannel, inputChannel());
    list->set(Quality, quality());
    if (withFrameRate) list->addIntRangeCapability(FramesPerSecond, 1, 30, 5, false);
    return list;
}

const CapabilityList& generation3List() {
    static const CapabilityList* const list = buildList(false, true);
    return *list;
}
const CapabilityList& generation3InputsList() {
    static const CapabilityList* const list = buildList(true, true);
    return *list;
}
// Generations 2 and 1.
const CapabilityList& olderList() {
    static const CapabilityList* const list = buildList(false, false);
    return *list;
}
const CapabilityList& olderInputsList() {
    static const CapabilityList* const list = buildList(true, false);
    return *list;
}

const std::set<Resolution>& axisResolutions() {
    static const std::set<Resolution>* const sizes =
        new std::set<Resolution>{Resolution(160, 120), Resolution(320, 240), Resolution(640, 480)};
    return *sizes;
}

const std::vector<std::string>& generation3Prefixes() {
    static const std::vector<std::string>* const prefixes = new std::vector<std::string>{"AXIS"};
    return *prefixes;
}

std::string compression(int level) {
    if (level <= 0) return "60";
    return level == 1 ? "45" : "30";
}

int newParser(std::shared_ptr<Network::Parser::IInitRequestParser>& parser) {
    parser = std::make_shared<Devices::AxisInitRequestParser>();
    return 0;
}

}  // namespace

// ---- generation 3

AxisVapix3IpCamera* AxisVapix3IpCamera::instance() {
    static AxisVapix3IpCamera* const api = new AxisVapix3IpCamera;
    return api;
}

AxisVapix3IpCamera::AxisVapix3IpCamera() {
    addRequestRows(axisVapix3Requests(), requests_);
    addRequestRows(axisPtzRequests(), requests_);
    generation3List();
    generation3InputsList();
    axisResolutions();
    generation3Prefixes();
}

int AxisVapix3IpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string AxisVapix3IpCamera::getFriendlyName() const {
    return "Axis | JPEG (Autodetect Camera Model)";
}
std::string AxisVapix3IpCamera::getDeviceType() const {
    return "Axis.IpCamera.VAPIX3";
}
const std::set<Resolution>* AxisVapix3IpCamera::getResolutions() const {
    return &axisResolutions();
}
bool AxisVapix3IpCamera::supportsQuality() const {
    return true;
}
std::string AxisVapix3IpCamera::getQualityValue(int level) const {
    return compression(level);
}
const CapabilityList* AxisVapix3IpCamera::getCapabilities() const {
    return &generation3List();
}
std::vector<std::string> AxisVapix3IpCamera::getBonjourPrefixes() const {
    return generation3Prefixes();
}
int AxisVapix3IpCamera::getInitRequestParser(
    int, std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const {
    return newParser(parser);
}

AxisVapix3IpCamera4Channels* AxisVapix3IpCamera4Channels::instance() {
    static AxisVapix3IpCamera4Channels* const api = new AxisVapix3IpCamera4Channels;
    return api;
}
std::string AxisVapix3IpCamera4Channels::getDeviceType() const {
    return "Axis.IpCamera.VAPIX3.4channels";
}
const CapabilityList* AxisVapix3IpCamera4Channels::getCapabilities() const {
    return &generation3InputsList();
}

// ---- generation 2

AxisVapix2IpCamera* AxisVapix2IpCamera::instance() {
    static AxisVapix2IpCamera* const api = new AxisVapix2IpCamera;
    return api;
}

AxisVapix2IpCamera::AxisVapix2IpCamera() {
    addRequestRows(axisVapix2Requests(), requests_);
    addRequestRows(axisPtzRequests(), requests_);
    olderList();
    olderInputsList();
    axisResolutions();
}

int AxisVapix2IpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string AxisVapix2IpCamera::getFriendlyName() const {
    return "Axis | JPEG (Old Models: Version 2)";
}
std::string AxisVapix2IpCamera::getDeviceType() const {
    return "Axis.IpCamera.VAPIX2";
}
const std::set<Resolution>* AxisVapix2IpCamera::getResolutions() const {
    return &axisResolutions();
}
bool AxisVapix2IpCamera::supportsQuality() const {
    return true;
}
std::string AxisVapix2IpCamera::getQualityValue(int level) const {
    return compression(level);
}
const CapabilityList* AxisVapix2IpCamera::getCapabilities() const {
    return &olderList();
}
int AxisVapix2IpCamera::getInitRequestParser(
    int, std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const {
    return newParser(parser);
}

AxisVapix2IpCamera4Channels* AxisVapix2IpCamera4Channels::instance() {
    static AxisVapix2IpCamera4Channels* const api = new AxisVapix2IpCamera4Channels;
    return api;
}
std::string AxisVapix2IpCamera4Channels::getDeviceType() const {
    return "Axis.IpCamera.VAPIX2.4channels";
}
const CapabilityList* AxisVapix2IpCamera4Channels::getCapabilities() const {
    return &olderInputsList();
}

// ---- generation 1

AxisVapix1IpCamera* AxisVapix1IpCamera::instance() {
    static AxisVapix1IpCamera* const api = new AxisVapix1IpCamera;
    return api;
}

AxisVapix1IpCamera::AxisVapix1IpCamera() {
    addRequestRows(axisVapix1Requests(), requests_);
    olderList();
    olderInputsList();
    axisResolutions();
}

int AxisVapix1IpCamera::getCategory() const {
    return DeviceCategory::Camera;
}
std::string AxisVapix1IpCamera::getFriendlyName() const {
    return "Axis | JPEG (Old Models: Version 1)";
}
std::string AxisVapix1IpCamera::getDeviceType() const {
    return "Axis.IpCamera.VAPIX1";
}
const std::set<Resolution>* AxisVapix1IpCamera::getResolutions() const {
    return &axisResolutions();
}
const CapabilityList* AxisVapix1IpCamera::getCapabilities() const {
    return &olderList();
}
int AxisVapix1IpCamera::getInitRequestParser(
    int, std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const {
    return newParser(parser);
}

AxisVapix1IpCamera4Channels* AxisVapix1IpCamera4Channels::instance() {
    static AxisVapix1IpCamera4Channels* const api = new AxisVapix1IpCamera4Channels;
    return api;
}
std::string AxisVapix1IpCamera4Channels::getDeviceType() const {
    return "Axis.IpCamera.VAPIX1.4channels";
}
const CapabilityList* AxisVapix1IpCamera4Channels::getCapabilities() const {
    return &olderInputsList();
}

bool isAxisApi(const IHttpApi* api) {
    return axisFourInputTypeOf(api) != nullptr;
}

bool isAxisGeneration1(const IHttpApi* api) {
    return api && (api == AxisVapix1IpCamera::instance() || api == AxisVapix1IpCamera4Channels::instance());
}

IHttpApi* axisFourInputTypeOf(const IHttpApi* api) {
    if (!api) return nullptr;
    if (api == AxisVapix3IpCamera::instance() || api == AxisVapix3IpCamera4Channels::instance())
        return AxisVapix3IpCamera4Channels::instance();
    if (api == AxisVapix2IpCamera::instance() || api == AxisVapix2IpCamera4Channels::instance())
        return AxisVapix2IpCamera4Channels::instance();
    if (isAxisGeneration1(api)) return AxisVapix1IpCamera4Channels::instance();
    return nullptr;
}

IHttpApi* axisOlderGenerationOf(const IHttpApi* api) {
    if (api && api == AxisVapix3IpCamera::instance()) return AxisVapix2IpCamera::instance();
    if (api && api == AxisVapix2IpCamera::instance()) return AxisVapix1IpCamera::instance();
    return nullptr;
}

}  // namespace QNLib
