// The collection of camera types defined in JSON: it builds one type per definition, resolving
// named bases, and enters the types in the registry.
#pragma once

#include <span>
#include <string_view>

namespace QNLib::Devices {

// One definition text as it is kept: plain JSON, or Base64 of it.
struct DynamicJsonDefinition {
    std::string_view text;
    bool base64 = false;
};

// The definitions that ship with the system, in load order. None does yet: the list is empty.
std::span<const DynamicJsonDefinition> builtInDynamicJsonDefinitions();

// For each definition in order: a definition with a "baseClass" is built on the type of that
// name that this load kept before it, and skipped without a message when there is none; a type
// whose name the registry already knows is dropped; any other is registered (hidden when its
// definition says so) and kept as a base for later definitions. A definition that fails to read is
// logged with its text and skipped. Start-up only, before any thread reads the registry.
void loadDynamicJsonCameras(
    std::span<const DynamicJsonDefinition> definitions = builtInDynamicJsonDefinitions());

}  // namespace QNLib::Devices
