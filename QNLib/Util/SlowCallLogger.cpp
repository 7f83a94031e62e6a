// The slow-call guard: the wall clock read twice, one log line when the difference is large.
#include "QNLib/Util/SlowCallLogger.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

#include "QNLib/Util/Log.h"

namespace QNLib {
namespace {

std::int64_t wallClockSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

SlowCallLogger::SlowCallLogger(const char* file, int line, std::string_view name) noexcept
    : SlowCallLogger(file, line, name, Clock(&wallClockSeconds)) {}

SlowCallLogger::SlowCallLogger(const char* file, int line, std::string_view name, Clock clock) noexcept
    : file_(file), line_(line), clock_(std::move(clock)) {
    // A guard must never be the reason the guarded call fails: its own errors are swallowed.
    try {
        name_.assign(name);
        start_ = clock_();
        started_ = true;
    } catch (...) {
    }
}

SlowCallLogger::~SlowCallLogger() {
    try {
        if (!started_) return;
        const std::int64_t elapsed = clock_() - start_;
        if (elapsed < kSlowSeconds) return;  // a clock set back gives a negative span: not slow
        const int seconds =
            static_cast<int>(std::min<std::int64_t>(elapsed, std::numeric_limits<int>::max()));
        logErrorString(file_, line_, "slow(" + std::to_string(seconds) + ")", name_.c_str());
    } catch (...) {
    }
}

}  // namespace QNLib
