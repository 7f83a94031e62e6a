// The reader of a CNB camera's motion stream (request 300): lines that hold
// "action=event&motion=" and later "&on="; the number after "&on=" is the state (not 0: motion).
#pragma once

#include "QNLib/Devices/ICameraMdParser.h"

namespace QNLib {

// No state. A call reads lines up to the first event and stops there: lines behind it wait for the
// next call (Devices::readCameraMdEvents makes those calls). Lines without an event are passed over.
class CnbCameraMdParser : public ICameraMdParser {
public:
    int parseEvents(const char* data, size_t length, bool& reported, bool& motion, size_t& consumed) override;
};

}  // namespace QNLib
