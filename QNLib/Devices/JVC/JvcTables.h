// The request table of the JVC type, generated at build time from data/JvcTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> jvcRequests();

}  // namespace QNLib
