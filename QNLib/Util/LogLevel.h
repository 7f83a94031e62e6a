// The levels of log lines and the process's level, read by every logging call before it does
// anything else.
#pragma once

#include <atomic>
#include <string_view>

namespace QNLib {

// Least severe first. A line is written when its level is at least the process's level (info
// unless set otherwise).
enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// "debug", "info", "warning", "error".
const char* logLevelName(LogLevel level) noexcept;
// Reads one of those names; false (level unchanged) for any other text.
bool parseLogLevel(std::string_view text, LogLevel& level) noexcept;

namespace detail {
extern std::atomic<int> logThreshold;
}

// Whether a line of that level is written: callers that build a costly text (a protocol dump)
// ask first.
inline bool isLogged(LogLevel level) noexcept {
    return static_cast<int>(level) >= detail::logThreshold.load(std::memory_order_relaxed);
}

}  // namespace QNLib
