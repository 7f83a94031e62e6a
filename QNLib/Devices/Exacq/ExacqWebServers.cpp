#include "QNLib/Devices/Exacq/ExacqWebServers.h"

#include "QNLib/Devices/RTSP/BuiltInTemplateTables.h"

namespace QNLib {

ExacqWebServer20* ExacqWebServer20::instance() {
    static ExacqWebServer20* const api = new ExacqWebServer20;
    return api;
}

ExacqWebServer20::ExacqWebServer20() {
    for (const ExacqTemplateRow& row : exacqTemplateTable())
        if (row.webServer20Id >= 0) requests_[row.webServer20Id] = row.toRequest();
}

void ExacqWebServer20::addWebServer21Rows() {
    for (const ExacqTemplateRow& row : exacqTemplateTable())
        if (row.webServer21Id >= 0) requests_[row.webServer21Id] = row.toRequest();
}

int ExacqWebServer20::getCategory() const {
    return DeviceCategory::OtherNvr;
}
std::string ExacqWebServer20::getFriendlyName() const {
    return "Exacq Web Server 2.0";
}
std::string ExacqWebServer20::getDeviceType() const {
    return "ExacqWebServer20";
}
bool ExacqWebServer20::supportsDirectAccess() const {
    return false;
}
bool ExacqWebServer20::supportsDirectControl() const {
    return false;
}
bool ExacqWebServer20::hasRecordedVideo() const {
    return true;
}
bool ExacqWebServer20::supportsQuality() const {
    return true;
}
std::string ExacqWebServer20::getQualityValue(int level) const {
    if (level <= 0) return "4";
    return level == 1 ? "6" : "8";
}

ExacqWebServer21* ExacqWebServer21::instance() {
    static ExacqWebServer21* const api = new ExacqWebServer21;
    return api;
}
ExacqWebServer21::ExacqWebServer21() {
    addWebServer21Rows();
}
std::string ExacqWebServer21::getFriendlyName() const {
    return "Exacq Web Server 2.1";
}
std::string ExacqWebServer21::getDeviceType() const {
    return "ExacqWebServer21";
}

ExacqAmericanDynamics* ExacqAmericanDynamics::instance() {
    static ExacqAmericanDynamics* const api = new ExacqAmericanDynamics;
    return api;
}
std::string ExacqAmericanDynamics::getFriendlyName() const {
    return "Tyco HDVR";
}
std::string ExacqAmericanDynamics::getDeviceType() const {
    return "Exacq.WebServer.AM.20";
}

ExacqIQeye* ExacqIQeye::instance() {
    static ExacqIQeye* const api = new ExacqIQeye;
    return api;
}
std::string ExacqIQeye::getFriendlyName() const {
    return "IQinVision IQsentry VMS";
}
std::string ExacqIQeye::getDeviceType() const {
    return "Exacq.WebServer.IQeye.20";
}

bool isExacqWebServer(const IHttpApi* api) {
    return api && (api == ExacqWebServer20::instance() || api == ExacqWebServer21::instance());
}

}  // namespace QNLib
