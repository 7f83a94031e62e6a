// The request tables, model lists and pan-tilt-zoom families of the Panasonic types, generated at
// build time from data/PanasonicTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> panasonicNewRequests();
std::span<const DeviceRequestRow> panasonicOldRequests();

// Model name prefixes of the v1 type, and of the v1 cameras with pan, tilt, zoom and presets.
std::span<const char* const> panasonicV1Models();
std::span<const char* const> panasonicV1PtzModels();
// Fragments of the names of models with sound, anywhere in the name.
std::span<const char* const> panasonicAudioModels();

// One row of the families that judge a camera's "Function" code. The first row whose model test
// passes gives the family; the code is then tried against that family's rows in order.
struct PanasonicPtzFamily {
    int family;
    const char* modelTest;  // "prefix": the model begins with one of models; "contains"; "any"
    std::span<const char* const> models;
    const char* codeTest;  // "prefix": the code begins with one of codes; "notPrefix": with none
    std::span<const char* const> codes;
    int ptzCapabilities;
};
std::span<const PanasonicPtzFamily> panasonicPtzFamilies();

}  // namespace QNLib
