// The reader of an Axis camera's motion stream (request 300 of generation 3): lines that hold
// "level=", later "threshold=" and after that ";". A level above the threshold is motion.
#pragma once

#include "QNLib/Devices/ICameraMdParser.h"

namespace QNLib {

// No state. Reads every complete line of the buffer: each one reports a state, and one line above
// its threshold makes the whole call report motion (a call never clears it). A line without the
// texts still reports a state, without motion.
class AxisCameraMdParser : public ICameraMdParser {
public:
    int parseEvents(const char* data, size_t length, bool& reported, bool& motion, size_t& consumed) override;
};

}  // namespace QNLib
