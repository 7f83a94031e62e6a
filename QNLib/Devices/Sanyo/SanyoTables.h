// The request table of the Sanyo type, generated at build time from data/SanyoTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> sanyoRequests();

}  // namespace QNLib
