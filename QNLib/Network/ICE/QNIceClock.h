// The clock of the ICE channels and of HTTP over ICE. Their times are only compared with one
// another (resends, time-outs, the checks' schedule), so they come from the steady clock, in the
// 100-ns ticks of Util::Time: a change of the wall clock neither resends everything nor stalls an
// exchange. Every class here takes its clock as a parameter; tests give a hand-set one.
#pragma once

#include <chrono>
#include <functional>

#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::ICE {

using IceClock = std::function<Util::Time()>;

inline Util::Time steadyTime() {
    using Ticks = std::chrono::duration<uint64_t, std::ratio<1, 10'000'000>>;
    return Util::Time(
        std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

inline constexpr uint64_t kTicksPerMillisecond = 10'000;

}  // namespace QNLib::Network::ICE
