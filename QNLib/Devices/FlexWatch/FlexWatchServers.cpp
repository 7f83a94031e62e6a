#include "QNLib/Devices/FlexWatch/FlexWatchServers.h"

#include "QNLib/Devices/FlexWatch/FlexWatchTables.h"

namespace QNLib {

FlexWatchNVR* FlexWatchNVR::instance() {
    static FlexWatchNVR* const api = new FlexWatchNVR;
    return api;
}
FlexWatchNVR::FlexWatchNVR() {
    addRequestRows(flexWatchNvrRequests(), requests_);
}
int FlexWatchNVR::getCategory() const {
    return DeviceCategory::Camera;
}
std::string FlexWatchNVR::getFriendlyName() const {
    return "FlexWATCH | NVR";
}
std::string FlexWatchNVR::getDeviceType() const {
    return "FlexWatch.NVR";
}
int FlexWatchNVR::getNumberOfInputs() const {
    return 4;
}

FlexWatchFW50* FlexWatchFW50::instance() {
    static FlexWatchFW50* const api = new FlexWatchFW50;
    return api;
}
FlexWatchFW50::FlexWatchFW50() {
    addRequestRows(flexWatchFw50Requests(), requests_);
}
int FlexWatchFW50::getCategory() const {
    return DeviceCategory::Camera;
}
std::string FlexWatchFW50::getFriendlyName() const {
    return "FlexWATCH | FW50";
}
std::string FlexWatchFW50::getDeviceType() const {
    return "FlexWatch.FW50";
}
int FlexWatchFW50::getNumberOfInputs() const {
    return 2;
}

}  // namespace QNLib
