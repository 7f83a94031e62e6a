// The request tables of the Axis types, generated at build time from data/AxisTables.json.
#pragma once

#include <span>

#include "QNLib/Devices/DeviceRequestTable.h"

namespace QNLib {

std::span<const DeviceRequestRow> axisVapix3Requests();
std::span<const DeviceRequestRow> axisVapix2Requests();
std::span<const DeviceRequestRow> axisVapix1Requests();
// Pan, tilt, zoom and presets of generations 3 and 2.
std::span<const DeviceRequestRow> axisPtzRequests();

}  // namespace QNLib
