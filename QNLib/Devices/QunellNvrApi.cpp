// This system's own recorder type: the request table of the recorder's API, generated from
// data/QunellNvrRequests.json, and the camera-list and container JSON of its clients.
#include "QNLib/Devices/QunellNvrApi.h"

#include <exception>
#include <iterator>
#include <string_view>

#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/Devices/DeviceParamLists.h"
#include "QNLib/Devices/QunellNvrRequestTable.h"
#include "QNLib/Util/JsonNesting.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/Redact.h"

namespace QNLib {

namespace {

constexpr const char* kUnexpectedList = "Unexpected list of cameras";
// A camera list can be megabytes long: its log line keeps no more than its start.
constexpr size_t kLoggedListBytes = 512;
// The part of the text whose secrets are blanked before the cut: a value that begins in the logged
// start and runs past this window is blanked to the window's end.
constexpr size_t kRedactedListBytes = 64 * 1024;

// The start of a received list for a log line: secrets blanked first (a StreamUri may carry
// credentials, and a cut could split one so that its redaction no longer matches), then cut to
// kLoggedListBytes on a character boundary.
std::string logComment(const std::string& text) {
    std::string comment = redactSecrets(std::string_view(text).substr(0, kRedactedListBytes));
    if (comment.size() <= kLoggedListBytes) return comment;
    size_t end = kLoggedListBytes;
    while (end > 0 && (static_cast<unsigned char>(comment[end]) & 0xC0) == 0x80) --end;
    comment.resize(end);
    return comment;
}

int refuseList(std::string& error) {
    error = kUnexpectedList;
    return -1;
}

}  // namespace

QunellNvrApi* QunellNvrApi::instance() {
    // Never destroyed: registries and containers keep raw pointers to it until the process ends.
    static QunellNvrApi* const api = new QunellNvrApi;
    return api;
}

QunellNvrApi::QunellNvrApi() {
    // Two request numbers of one row get one template each, both copies of the row's record.
    for (const QunellNvrRequestRow& row : qunellNvrRequestTable()) {
        const HttpApiRequest record = row.toRequest();
        for (const int id : row.ids) requests_[id] = record;
    }
    capabilities_.addNameCapability();
    capabilities_.addAddressCapability();
    capabilities_.addPortCapability();
    capabilities_.addProtocolCapability("https");
    capabilities_.addUserNameCapability("");
    capabilities_.addPasswordCapability("");
    bonjourPrefixes_ = {"Qunell"};
}

int QunellNvrApi::getCategory() const {
    return DeviceCategory::QunellNvr;
}

std::string QunellNvrApi::getFriendlyName() const {
    return "Vistrel";
}

std::string QunellNvrApi::getDeviceType() const {
    return "Qunell.NVR";
}

int QunellNvrApi::getDefaultPort() const {
    return 47127;
}

bool QunellNvrApi::hasRecordedVideo() const {
    return true;
}

const CapabilityList* QunellNvrApi::getCapabilities() const {
    return &capabilities_;
}

std::vector<std::string> QunellNvrApi::getBonjourPrefixes() const {
    return bonjourPrefixes_;
}

int QunellNvrApi::parseCameraList(const std::string& text, Container* parent, std::string& error) {
    if (!parent) {
        logError(__FILE__, __LINE__, "camera list without a parent", "");
        return refuseList(error);
    }
    try {
        // The parser builds a node per value before anything is read: a bound first.
        if (jsonValueCount(text, ContainerJson::kMaxJsonValues) > ContainerJson::kMaxJsonValues) {
            logErrorString(__FILE__, __LINE__, "camera list with too many values", logComment(text).c_str());
            return refuseList(error);
        }
        const boost::property_tree::ptree tree = readJsonTree(text);  // refuses deep nesting unparsed
        const ContainerJson::ParamList params = deviceParamIds();
        std::vector<AutoContainer> cameras;
        for (const auto& element : tree) {
            // fromTree logs a container it cannot build; that element is skipped.
            if (AutoContainer camera = ContainerJson::fromTree(element.second, params, false))
                cameras.push_back(std::move(camera));
        }
        for (const AutoContainer& camera : cameras) parent->addChild(camera.get());
        return 0;
    } catch (const std::exception& e) {
        logExceptionString(__FILE__, __LINE__, e, logComment(text));
        return refuseList(error);
    }
}

std::string QunellNvrApi::containerToJson(const Container* container, bool withChildren) {
    return container ? ContainerJson::toJson(container, withChildren) : std::string();
}

void getNvrApis(IHttpApi* const*& table, int& count) {
    static IHttpApi* const apis[] = {QunellNvrApi::instance()};
    table = apis;
    count = static_cast<int>(std::size(apis));
}

}  // namespace QNLib
