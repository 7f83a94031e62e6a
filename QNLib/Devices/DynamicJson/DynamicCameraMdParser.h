// The base of the motion-data parsers of camera types defined in JSON.
#pragma once

#include "QNLib/Devices/ICameraMdParser.h"

namespace QNLib {

// Holds nothing of its own; a derived parser reads its camera's lines. No type makes one yet.
class DynamicCameraMdParser : public ICameraMdParser {};

}  // namespace QNLib
