// Camera types built from JSON definitions.
#include "QNLib/Devices/DynamicJson/QNDynamicJsonApi.h"

#include <cassert>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>

#include "QNLib/Devices/DynamicJson/DynamicJsonInitRequestParser.h"
#include "QNLib/Devices/DynamicJson/SetParameterRule.h"
#include "QNLib/Devices/DynamicJson/SetPtzRule.h"
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"
#include "QNLib/Util/JsonNesting.h"

namespace QNLib::Devices {
namespace {

namespace pt = boost::property_tree;
namespace Parser = Network::Parser;

const char* const kUrlPrefix = "{15}://{3}:{9}";

int readResult(const pt::ptree& response) {
    const std::string result = response.get<std::string>("result", std::string());
    if (result == "next") return Parser::InitParseResult::Next;
    if (result == "retry") return Parser::InitParseResult::Restart;
    return Parser::InitParseResult::Done;
}

std::shared_ptr<const Parser::IResponseRule> readRule(const pt::ptree& rule) {
    const std::string kind = rule.get<std::string>("rule");
    if (kind == "setParamValue") {
        return std::make_shared<Parser::SetParameterRule>(Parser::NameFilter(rule.get<std::string>("filter")),
                                                          paramNameFromString(rule.get<std::string>("param")),
                                                          rule.get<std::string>("value"));
    }
    if (kind == "setPtz") {
        return std::make_shared<Parser::SetPtzRule>(rule.get<std::string>("filter", std::string()),
                                                    rule.get<std::string>("ptz"),
                                                    rule.get_optional<int>("generatePresets").value_or(0));
    }
    assert(!"unknown rule name");
    return nullptr;
}

std::shared_ptr<Parser::IInitRequestParser> readResponse(const pt::ptree& response) {
    const int result = readResult(response);
    const std::string parser = response.get<std::string>("parser");
    assert(parser == "textNameValuePairs" && "unknown parser type");
    Parser::TextNameValuePairsParser pairs(response.get<std::string>("lineSeparator"),
                                           response.get<std::string>("pairSeparator"));
    ResponseRules rules;
    for (const auto& [unusedKey, rule] : response.get_child("rules")) {
        if (auto made = readRule(rule)) rules.push_back(std::move(made));
    }
    return std::make_shared<DynamicJsonInitRequestParser>(std::move(pairs), std::move(rules), result);
}

}  // namespace

DynamicJsonCamera::DynamicJsonCamera(const std::string& definition) : definition_(readJsonTree(definition)) {
    capabilities_.addNameCapability();
    capabilities_.addAddressCapability();
    capabilities_.addPortCapability();
    capabilities_.addProtocolCapability("http");
    defaultUserName_ = definition_.get<std::string>("defaultUserName", std::string());
    defaultPassword_ = definition_.get<std::string>("defaultPassword", std::string());
    capabilities_.addUserNameCapability(defaultUserName_);
    capabilities_.addPasswordCapability(defaultPassword_);
    if (const auto hidden = definition_.get_optional<int>("hidden")) hidden_ = *hidden != 0;
    friendlyName_ = definition_.get<std::string>("friendlyName");
    name_ = definition_.get<std::string>("name");
    model_ = definition_.get<std::string>("model", std::string());
    for (const auto& [unusedKey, request] : definition_.get_child("requests")) addRequest(request);
    readOptionalParts(definition_);
}

DynamicJsonCamera::DynamicJsonCamera(const DynamicJsonCamera& base, const std::string& definition)
    : DynamicJsonCamera(base) {
    // The derived definition is read and dropped: the type keeps its base's tree.
    const pt::ptree derived = readJsonTree(definition);
    name_ = derived.get<std::string>("name");
    if (const auto friendlyName = derived.get_optional<std::string>("friendlyName"))
        friendlyName_ = *friendlyName;
    if (const auto model = derived.get_optional<std::string>("model")) model_ = *model;
    if (const auto hidden = derived.get_optional<int>("hidden")) hidden_ = *hidden != 0;
    if (const auto requests = derived.get_child_optional("requests")) {
        for (const auto& [unusedKey, request] : *requests) addRequest(request);
    }
    readOptionalParts(derived);
}

void DynamicJsonCamera::readOptionalParts(const pt::ptree& definition) {
    if (const auto capabilities = definition.get_child_optional("capabilities")) {
        for (const auto& [unusedKey, capability] : *capabilities) {
            HttpServer::ListCameraTypesResponse::parseCapability(capability, capabilities_);
        }
    }
    if (const auto resolutions = definition.get_child_optional("resolutions")) {
        for (const auto& [unusedKey, resolution] : *resolutions) addResolution(resolution);
    }
    if (const auto ptz = definition.get_child_optional("ptz")) readPtz(*ptz);
}

std::string DynamicJsonCamera::getBaseClass(const std::string& definition) {
    return readJsonTree(definition).get<std::string>("baseClass", std::string());
}

int DynamicJsonCamera::enumOfRequest(const std::string& name) {
    return requestIdFromWord(name);
}

int DynamicJsonCamera::readMode(const pt::ptree& request) {
    const int mode = requestModeFromWord(request.get<std::string>("mode", std::string()));
    return mode < 0 ? RequestMode::One : mode;
}

void DynamicJsonCamera::addRequest(const pt::ptree& request) {
    const int id = enumOfRequest(request.get<std::string>("name"));
    assert(id >= 0 && "unknown request name");
    std::string url;
    if (const auto absolute = request.get_optional<std::string>("absurl")) {
        url = *absolute;
        if (url.starts_with("rtsp://")) {
            capabilities_.addRtspDriverCapability();
            Capability port;
            port.setKind(Capability::Kind::Int);
            port.setDefaultInt(554);
            capabilities_.set(PortRTSP, port);
        }
    } else {
        url = kUrlPrefix + request.get<std::string>("url");
    }
    std::vector<HttpHeader> headers;
    if (const auto list = request.get_child_optional("headers")) {
        for (const auto& [unusedKey, header] : *list) {
            headers.emplace_back(header.get<std::string>("name"), header.get<std::string>("value"));
        }
    }
    requests_[id] =
        HttpApiRequest(std::move(url), request.get<std::string>("body", std::string()), headers.data(),
                       static_cast<int>(headers.size()), readMode(request), RequestMethod::Automatic);
    // Without "response" a derived type keeps its base's parser of this id.
    if (const auto response = request.get_child_optional("response"))
        responseParsers_[id] = readResponse(*response);
}

void DynamicJsonCamera::addResolution(const pt::ptree& resolution) {
    Resolution size(resolution.get<int>("w"), resolution.get<int>("h"));
    if (const auto command = resolution.get_optional<std::string>("cmd")) size.name = *command;
    resolutions_.insert(size);
}

void DynamicJsonCamera::readPtz(const pt::ptree& ptz) {
    if (const auto caps = ptz.get_optional<std::string>("caps"))
        ptzCapabilities_ = ptzCapabilitiesFromWords(*caps);
    if (const auto presets = ptz.get_child_optional("presetsEnum")) {
        for (const auto& [unusedKey, preset] : *presets) {
            const std::string id = preset.get<std::string>("id");
            ptzPresets_.emplace_back(id, preset.get<std::string>("name", id));
        }
    } else if (const auto count = ptz.get_optional<int>("presets")) {
        ptzPresetCount_ = *count;
    }
}

int DynamicJsonCamera::getCategory() const {
    return DeviceCategory::Camera;
}

std::string DynamicJsonCamera::getFriendlyName() const {
    return friendlyName_;
}

std::string DynamicJsonCamera::getDeviceType() const {
    return name_;
}

std::string DynamicJsonCamera::getModelName() const {
    return model_;
}

const std::set<Resolution>* DynamicJsonCamera::getResolutions() const {
    return &resolutions_;
}

std::string DynamicJsonCamera::getDefaultUserName() const {
    return defaultUserName_;
}

std::string DynamicJsonCamera::getDefaultPassword() const {
    return defaultPassword_;
}

bool DynamicJsonCamera::hasRecordedVideo() const {
    return false;
}

const CapabilityList* DynamicJsonCamera::getCapabilities() const {
    return &capabilities_;
}

int DynamicJsonCamera::getPtzCapabilities() const {
    return ptzCapabilities_;
}

int DynamicJsonCamera::getPtzPresetCount() const {
    return ptzPresetCount_;
}

std::vector<PtzPreset> DynamicJsonCamera::getPtzPresets() const {
    return ptzPresets_;
}

std::vector<std::string> DynamicJsonCamera::getBonjourPrefixes() const {
    std::vector<std::string> prefixes;
    if (const auto list = definition_.get_child_optional("bonjourPrefixes")) {
        for (const auto& [unusedKey, prefix] : *list) prefixes.push_back(prefix.data());
    }
    return prefixes;
}

int DynamicJsonCamera::getInitRequestParser(
    int id, std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const {
    const auto it = responseParsers_.find(id);
    if (it == responseParsers_.end()) return -1;
    parser = it->second;
    return 0;
}

}  // namespace QNLib::Devices
