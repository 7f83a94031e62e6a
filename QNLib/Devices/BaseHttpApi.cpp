// Default answers of the device API shared by every device type.
#include "QNLib/Devices/BaseHttpApi.h"

#include "QNLib/Container/QNCapability.h"

namespace QNLib {

std::string BaseHttpApi::getModelName() const {
    return getFriendlyName();
}

std::string BaseHttpApi::getExtraInfo() const {
    return {};
}

bool BaseHttpApi::supportsDirectAccess() const {
    return true;
}

bool BaseHttpApi::supportsDirectControl() const {
    return true;
}

std::string BaseHttpApi::getInfoString(int key) const {
    const auto it = infoStrings_.find(key);
    return it == infoStrings_.end() ? std::string() : it->second;
}

int BaseHttpApi::getMaxLiveStreams() const {
    return -1;
}

bool BaseHttpApi::getRequest(int id, HttpApiRequest& out) const {
    if (const auto it = requests_.find(id); it != requests_.end()) {
        out = it->second;
        return true;
    }
    if (id == arRootProbe) {
        // Every type answers the root probe, unless it stores a template of its own for it.
        out = HttpApiRequest("{15}://{3}:{9}/", std::string(), nullptr, 0, RequestMode::One,
                             RequestMethod::Get);
        return true;
    }
    return false;
}

bool BaseHttpApi::hasRequest(int id) const {
    HttpApiRequest scratch;
    return getRequest(id, scratch);
}

const std::set<Resolution>* BaseHttpApi::getResolutions() const {
    return nullptr;
}

bool BaseHttpApi::requiresSession() const {
    return false;
}

int BaseHttpApi::getDefaultPort() const {
    return 80;
}

std::string BaseHttpApi::getDefaultUserName() const {
    return {};
}

std::string BaseHttpApi::getDefaultPassword() const {
    return {};
}

bool BaseHttpApi::hasRecordedVideo() const {
    return false;
}

int BaseHttpApi::getNumberOfInputs() const {
    return 0;
}

bool BaseHttpApi::supportsQuality() const {
    return false;
}

std::string BaseHttpApi::getQualityValue(int level) const {
    return {};
}

const CapabilityList* BaseHttpApi::getCapabilities() const {
    // A function-local static is built once, also when two threads make the first call together.
    static const CapabilityList* const base = [] {
        auto* list = new CapabilityList;
        list->addNameCapability();
        list->addAddressCapability();
        list->addPortCapability();
        list->addProtocolCapability("http");
        return list;
    }();
    return base;
}

CapabilityList BaseHttpApi::cameraCapabilities() {
    CapabilityList list;
    list.addNameCapability();
    list.addAddressCapability();
    list.addPortCapability();
    list.addProtocolCapability("http");
    list.addUserNameCapability("");
    list.addPasswordCapability("");
    return list;
}

CapabilityList BaseHttpApi::cameraCapabilitiesWithChoices(ParamName code, int last,
                                                          const std::string& chosen) {
    CapabilityList list = cameraCapabilities();
    Capability choices;
    choices.setKind(Capability::Kind::StringEnum);
    choices.setDefaultString(chosen);
    for (int n = 1; n <= last; ++n) choices.addValue(std::to_string(n), std::to_string(n));
    list.set(code, choices);
    return list;
}

int BaseHttpApi::getPtzCapabilities() const {
    return 0;
}

int BaseHttpApi::getPtzPresetCount() const {
    return 0;
}

std::vector<PtzPreset> BaseHttpApi::getPtzPresets() const {
    return {};
}

std::vector<std::string> BaseHttpApi::getBonjourPrefixes() const {
    return {};
}

int BaseHttpApi::getReservedValue() const {
    return 0;
}

int BaseHttpApi::getInitRequestParser(int id,
                                      std::shared_ptr<Network::Parser::IInitRequestParser>& parser) const {
    return -1;
}

std::shared_ptr<Network::Parser::IInitVideoParser> BaseHttpApi::createInitVideoParser() const {
    return nullptr;
}

}  // namespace QNLib
