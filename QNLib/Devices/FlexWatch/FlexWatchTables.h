// The request tables of the FlexWATCH types, generated at build time from data/FlexWatchTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> flexWatchNvrRequests();
std::span<const DeviceRequestRow> flexWatchFw50Requests();

}  // namespace QNLib
