// Keeps a failure that repeats (a camera that is down, a stream that keeps breaking) from
// flooding the log: the first failure of a run is logged at once, the repeats are counted and
// told at most once an interval, and the end of the run is logged once with its length and count.
// Whoever retries keeps its own pace: only the log is quieter.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "QNLib/Util/Logger.h"

namespace QNLib::Util {

// "12 s", "4 min 12 s", "2 h 5 min", "3 d 4 h": a span as a person reads it, to the second.
std::string describeDuration(std::chrono::seconds span);

// Runs of failures by key; callable from any thread. A key names what fails, as the lines show
// it ("camera 3", "camera 3 stream"). Lines below the logger's level are counted but never
// formatted.
class RepeatedFailureLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDefaultInterval{60};

    explicit RepeatedFailureLog(std::chrono::seconds interval = kDefaultInterval,
                                LogLevel failureLevel = LogLevel::Error);

    // One failure of key. The first of a run writes "<key>: <text>"; a later one writes
    // "<key>: <text> (N times in the last <span>)" when the interval has passed since the run's
    // last line, N counting the failures since then, and is only counted otherwise. True when
    // a line was due.
    bool failed(const char* file, int line, std::string_view key, std::string_view text,
                Clock::time_point now = Clock::now());
    // Counts one failure of key as failed() does, for a caller that writes its lines itself:
    // nullopt when no line is due, else what ends the line ("" for the first of a run,
    // " (N times in the last <span>)" later).
    std::optional<std::string> due(std::string_view key, Clock::time_point now = Clock::now());
    // The run of key ended (the camera answered again): when there was one, writes the info line
    // "<key> <how> after <span>, <count> attempts" (the span from its first failure) and forgets
    // it. True when there was a run.
    bool ended(const char* file, int line, std::string_view key, std::string_view how,
               Clock::time_point now = Clock::now());
    // Drops the run of key without a line (whatever failed was closed).
    void forget(std::string_view key);

    // The failures of key's current run; 0 when it is not failing.
    uint64_t failures(std::string_view key) const;

private:
    struct Run {
        Clock::time_point first;
        Clock::time_point lastLine;
        uint64_t count = 0;
        uint64_t countAtLastLine = 0;
    };

    const std::chrono::seconds interval_;
    const LogLevel failureLevel_;
    mutable std::mutex mutex_;
    std::map<std::string, Run, std::less<>> runs_;
};

}  // namespace QNLib::Util
