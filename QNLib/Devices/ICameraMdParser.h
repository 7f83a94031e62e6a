// The parser of a camera's own motion-event stream (request 300).
#pragma once

#include <cstddef>

namespace QNLib {

// One parser per open motion stream, called by that stream's owner with everything received and
// not yet consumed.
class ICameraMdParser {
public:
    virtual ~ICameraMdParser() = default;

    // 0 when complete lines were read: consumed says how many bytes they took, reported whether
    // they told a motion state and motion which one. 1 when no complete line is there yet.
    virtual int parseEvents(const char* data, size_t length, bool& reported, bool& motion,
                            size_t& consumed) = 0;
};

}  // namespace QNLib
