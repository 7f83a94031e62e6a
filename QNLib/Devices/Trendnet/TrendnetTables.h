// The request table of the TV-IP400, generated at build time from data/TrendnetTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> trendnetIp400Requests();

}  // namespace QNLib
