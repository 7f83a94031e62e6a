#include "QNLib/Devices/CameraReplyHelpers.h"

#include <climits>
#include <cstdint>
#include <string>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/IHttpApi.h"

namespace QNLib::Devices {

namespace {

char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowered(text[i]) != lowered(prefix[i])) return false;
    return true;
}

void addOwnBoolCapability(Container* camera, ParamName code) {
    CapabilityList list = camera->getOwnCapabilities();
    Capability capability;
    capability.setKind(Capability::Kind::Bool);
    capability.setDefaultInt(0);
    list.set(code, capability);
    camera->setCapabilities(list);
    if (!camera->hasParam(code, true)) camera->setParamInt(code, 0);
}

void addNumberedPresets(Container* camera, int count) {
    for (int n = 1; n <= count; ++n) {
        if (camera->findChildByIntParam(Id, n)) continue;
        Container* preset = camera->addNewChild();
        preset->setParamInt(Id, n);
        preset->setParamInt(Name, n);
    }
}

void applyRequiredCapabilityDefaults(Container* camera) {
    const IHttpApi* api = camera->getApi();
    const CapabilityList* list = api ? api->getCapabilities() : nullptr;
    if (!list) return;
    for (int i = 0; i < list->size(); ++i) {
        ParamName code;
        const Capability* capability = nullptr;
        if (list->getAt(i, code, capability) != 0 || capability->isOptional()) continue;
        camera->applyCapabilityDefault(code, *capability);
    }
}

bool readLeadingInt(std::string_view text, int& value) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    int64_t magnitude = 0;
    bool fits = true;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > static_cast<int64_t>(INT_MAX) + 1) {
            fits = false;
            break;
        }
    }
    if (!negative && magnitude > INT_MAX) fits = false;
    if (!fits) {
        value = negative ? INT_MIN : INT_MAX;
        return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace QNLib::Devices
