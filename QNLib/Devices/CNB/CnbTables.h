// The request table of the CNB type and its default login, generated at build time from
// data/CnbTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> cnbRequests();
// The maker's published default login, offered when a camera is added.
const char* cnbDefaultUserName();
const char* cnbDefaultPassword();

}  // namespace QNLib
