// The request table of the March Networks type, generated at build time from data/MarchTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> marchRequests();

}  // namespace QNLib
