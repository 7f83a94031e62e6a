// The request tables of the Mobotix types, generated at build time from data/MobotixTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> mobotixRequests();
// What the M24 serves in place of the general type's rows.
std::span<const DeviceRequestRow> mobotixM24Requests();

}  // namespace QNLib
