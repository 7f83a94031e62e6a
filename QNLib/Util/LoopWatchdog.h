// The debug builds' check that an event loop never waits: every handler that holds the loop it
// watches longer than the limit (20 ms) is logged with its name ("loop held 31.4 ms by ...") and
// kept for tests. One per loop; two loops of one process (the recorder's and a viewer's) each
// have their own. In a build without Asio's handler tracking (Release) it watches nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Util/IoService.h"

namespace QNLib::Util {

class LoopWatchdog {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{20};

    struct Overrun {
        std::string handler;  // the handler's type, shortened to the function it was made in
        int64_t heldMicros = 0;
        int64_t wallMicros = 0;  // including the time its thread waited for a processor
    };

    // Watches loop's handlers from now on; loopName begins each log line.
    explicit LoopWatchdog(BoostIoServicePtr loop, std::chrono::microseconds limit = kDefaultLimit,
                          std::string loopName = "service loop");
    ~LoopWatchdog();
    LoopWatchdog(const LoopWatchdog&) = delete;
    LoopWatchdog& operator=(const LoopWatchdog&) = delete;

    // Whether this build times handlers at all.
    static bool available();

    // The overruns so far, oldest first (the first 1000 are kept), and how many handlers ran.
    std::vector<Overrun> overruns() const;
    uint64_t handlersSeen() const;

    // A readable name of a handler from the type of its operation: the lambda (or function
    // object) of ours inside it, with the function it was made in.
    static std::string handlerName(const std::string& demangledType);

private:
    class Watch;
    std::shared_ptr<Watch> watch_;
};

}  // namespace QNLib::Util
