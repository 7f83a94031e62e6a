#include "QNLib/Devices/CameraReplyHelpers.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNString.h"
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

void setPreset(Container* camera, int id, std::string_view name) {
    Container* preset = camera->findChildByIntParam(Id, id);
    if (!preset) {
        preset = camera->addNewChild();
        preset->setParamInt(Id, id);
    }
    preset->setParam(Name, std::string(name));
}

void setSonyPresets(Container* camera, std::string_view value) {
    std::vector<std::string_view> elements;
    for (size_t start = 0;;) {
        const size_t comma = value.find(',', start);
        elements.push_back(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    for (size_t i = 0; i + 1 < elements.size(); i += 2) {
        int id = 0;
        readLeadingInt(elements[i], id);
        setPreset(camera, id, elements[i + 1]);
    }
}

bool replyBody(const char* begin, const char* end, std::string_view& body) {
    if (!begin || end < begin) return false;
    const char* start = nullptr;
    if (!String::findHeaderEndInRange(begin, end, &start)) return false;
    body = std::string_view(start, static_cast<size_t>(end - start));
    return true;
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
