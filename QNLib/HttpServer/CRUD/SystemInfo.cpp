#include "QNLib/HttpServer/CRUD/SystemInfo.h"

#include <climits>
#include <exception>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/JsonNesting.h"
#include "QNLib/Util/Log.h"
#include "QNLibOS/Linux/SystemIdentity.h"

namespace QNLib::HttpServer::CRUD {

namespace pt = boost::property_tree;

namespace {

HostInfo runningHost() {
    return {getFriendlyOsName(), getOsVersion()};
}

// An update body from outside: nested no deeper, and with no more values, than the bodies the
// containers are read from; anything else throws, answered "unexpected request".
pt::ptree readUpdateBody(const std::string& body) {
    if (jsonValueCount(body, ContainerJson::kMaxJsonValues) > ContainerJson::kMaxJsonValues)
        throw pt::json_parser_error("JSON text with too many values", std::string(), 0);
    return readJsonTree(body);
}

}  // namespace

std::optional<int> readPort(const pt::ptree& body, const std::string& key) {
    const auto member = body.get_child_optional(pt::ptree::path_type(key, '\0'));
    if (!member) return std::nullopt;
    // An object or an array is a value the update does not take.
    if (!member->empty()) return INT_MIN;
    const std::string& text = member->data();
    if (const auto value = parseInt32(text)) return *value;
    // An integer too long for 32 bits is still a port asked for, and refused; so is anything else.
    const size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return INT_MIN;
    return text[0] == '-' ? INT_MIN : INT_MAX;
}

SystemInfo::SystemInfo(Recorder::CRUD::IRecorderSystemInfo* system, std::optional<HostInfo> host)
    : system_(system), host_(host ? std::move(*host) : runningHost()) {}

void SystemInfo::get(const Request& request, const std::shared_ptr<Responder>& responder,
                     const std::string& id) {
    if (id == "error") {
        system_->logDiagnostics();
        pt::ptree tree;
        tree.put_child("errors", pt::ptree());
        responder->sendJson(tree);
        return;
    }
    if (id != "system") {
        responder->sendError("unexpected resource");
        return;
    }
    const Recorder::CRUD::SystemInfo info = system_->getSystemInfo();
    std::string text;
    try {
        pt::ptree tree;
        const auto put = [&tree](const char* key, const std::string& value) {
            tree.push_back({key, pt::ptree(value)});
        };
        put("version", std::to_string(info.version));
        put("friendlyVersion", info.friendlyVersion);
        put("name", info.name);
        put("id", info.id);
        put("cameras", std::to_string(info.cameras));
        put("httpPort", std::to_string(info.httpPort));
        put("httpsPort", std::to_string(info.httpsPort));
        put("cloudId", std::to_string(info.cloudId));
        put("role", std::to_string(request.role));
        if (!info.planName.empty()) put("planName", info.planName);
        put("os", "linux");
        put("friendlyOs", host_.friendlyOs);
        if (!host_.osVersion.empty()) put("osVersion", host_.osVersion);
        text = Responder::toJsonText(tree);
    } catch (const std::exception& e) {
        logException(__FILE__, __LINE__, e, "system object");
        responder->sendError("could not get the system");
        return;
    }
    responder->sendJsonString(text);
}

void SystemInfo::update(const Request& request, const std::shared_ptr<Responder>& responder,
                        const std::string& id) {
    if (id == "cloud") {
        system_->refreshCloudRegistration();  // its result is not looked at
        responder->sendSuccess("update is pending");
        return;
    }
    if (id != "system") {
        responder->sendError("expected resource: system");
        return;
    }
    const pt::ptree body = readUpdateBody(request.body);
    // A change restarts the program after a delay, long enough for this reply to go out.
    if (system_->setPorts(readPort(body, "httpPort"), readPort(body, "httpsPort")) != 0) {
        responder->sendError("could not update the system");
        return;
    }
    responder->sendSuccess("system is updated");
}

}  // namespace QNLib::HttpServer::CRUD
