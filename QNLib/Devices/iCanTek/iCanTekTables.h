// The request tables of the iCanTek types, generated at build time from data/iCanTekTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

// Both types': the configuration request, the moves and presets.
std::span<const DeviceRequestRow> iCanTekRequests();
std::span<const DeviceRequestRow> iCanTekMpeg4Requests();
std::span<const DeviceRequestRow> iCanTekH264Requests();

}  // namespace QNLib
