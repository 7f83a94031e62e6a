// The request tables of the Sony types, generated at build time from data/SonyTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> sonyRequests();
// What the PTZ type adds.
std::span<const DeviceRequestRow> sonyPtzRequests();

}  // namespace QNLib
