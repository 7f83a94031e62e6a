// Loading camera-type definitions into the registry.
#include "QNLib/Devices/DynamicJson/QNDynamicJsonApiColl.h"

#include <cctype>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/DynamicJson/QNDynamicJsonApi.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Devices {
namespace {

// The registered types live as long as the process, whatever later registrations do to their
// registry entries. Never destroyed, so no type dies before its last reader.
DynamicJsonCamera* keep(std::unique_ptr<DynamicJsonCamera> type) {
    static auto* const types = new std::vector<std::unique_ptr<DynamicJsonCamera>>;
    return types->emplace_back(std::move(type)).get();
}

}  // namespace

std::span<const DynamicJsonDefinition> builtInDynamicJsonDefinitions() {
    return {};
}

void loadDynamicJsonCameras(std::span<const DynamicJsonDefinition> definitions) {
    // Types this load registered, by name: the bases later definitions may name.
    std::map<std::string, const DynamicJsonCamera*> kept;
    for (const DynamicJsonDefinition& definition : definitions) {
        std::string text;
        if (definition.base64) {
            // The decoder drops padding bytes only when "=" ends the text: a line end after it
            // would leave a stray byte behind the JSON.
            std::string_view encoded = definition.text;
            while (!encoded.empty() && std::isspace(static_cast<unsigned char>(encoded.back()))) {
                encoded.remove_suffix(1);
            }
            const std::vector<uint8_t> bytes = String::base64Decode(std::string(encoded));
            text.assign(bytes.begin(), bytes.end());
        } else {
            text.assign(definition.text);
        }
        try {
            std::unique_ptr<DynamicJsonCamera> type;
            if (const std::string baseName = DynamicJsonCamera::getBaseClass(text); !baseName.empty()) {
                const auto base = kept.find(baseName);
                if (base == kept.end()) continue;
                type = std::make_unique<DynamicJsonCamera>(*base->second, text);
            } else {
                type = std::make_unique<DynamicJsonCamera>(text);
            }
            const std::string name = type->getDeviceType();
            if (DeviceApiFactory::getApi(name) != nullptr) continue;  // an earlier source has it
            DynamicJsonCamera* registered = keep(std::move(type));
            if (registered->isHidden()) {
                DeviceApiFactory::registerHiddenApi(name, registered);
            } else {
                DeviceApiFactory::registerApi(name, registered);
            }
            kept[name] = registered;
        } catch (const std::exception& ex) {
            logExceptionString(__FILE__, __LINE__, ex, text);
        }
    }
}

}  // namespace QNLib::Devices
