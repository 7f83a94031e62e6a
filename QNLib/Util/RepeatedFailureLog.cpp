// Runs of repeated failures and their few log lines.
#include "QNLib/Util/RepeatedFailureLog.h"

namespace QNLib::Util {

namespace {

std::chrono::seconds since(RepeatedFailureLog::Clock::time_point from,
                           RepeatedFailureLog::Clock::time_point to) {
    return to > from ? std::chrono::duration_cast<std::chrono::seconds>(to - from) : std::chrono::seconds(0);
}

}  // namespace

std::string describeDuration(std::chrono::seconds span) {
    const int64_t total = span.count() < 0 ? 0 : span.count();
    struct Unit {
        int64_t seconds;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    // The largest unit that fits and the one below it: "2 h 5 min", never "2 h 5 min 7 s".
    for (size_t i = 0; i + 1 < std::size(kUnits); ++i) {
        if (total < kUnits[i].seconds) continue;
        const Unit& next = kUnits[i + 1];
        return std::to_string(total / kUnits[i].seconds) + " " + kUnits[i].name + " " +
               std::to_string(total % kUnits[i].seconds / next.seconds) + " " + next.name;
    }
    return std::to_string(total) + " s";
}

RepeatedFailureLog::RepeatedFailureLog(std::chrono::seconds interval, LogLevel failureLevel)
    : interval_(interval), failureLevel_(failureLevel) {}

bool RepeatedFailureLog::failed(const char* file, int line, std::string_view key, std::string_view text,
                                Clock::time_point now) {
    const std::optional<std::string> end = due(key, now);
    if (!end) return false;
    if (!Logger::isLogged(failureLevel_)) return true;
    std::string message(key);
    message += ": ";
    message += text;
    message += *end;
    Logger::log(failureLevel_, file, line, message, {});
    return true;
}

std::optional<std::string> RepeatedFailureLog::due(std::string_view key, Clock::time_point now) {
    uint64_t repeats = 0;
    std::chrono::seconds span{0};
    {
        const std::lock_guard lock(mutex_);
        auto it = runs_.find(key);
        if (it == runs_.end()) {
            Run run;
            run.first = run.lastLine = now;
            run.count = run.countAtLastLine = 1;
            runs_.emplace(std::string(key), run);
        } else {
            Run& run = it->second;
            ++run.count;
            if (now - run.lastLine < interval_) return std::nullopt;
            repeats = run.count - run.countAtLastLine;
            span = since(run.lastLine, now);
            run.lastLine = now;
            run.countAtLastLine = run.count;
        }
    }
    if (repeats == 0) return std::string();
    return " (" + std::to_string(repeats) + (repeats == 1 ? " time" : " times") + " in the last " +
           describeDuration(span) + ")";
}

bool RepeatedFailureLog::ended(const char* file, int line, std::string_view key, std::string_view how,
                               Clock::time_point now) {
    Run run;
    {
        const std::lock_guard lock(mutex_);
        auto it = runs_.find(key);
        if (it == runs_.end()) return false;
        run = it->second;
        runs_.erase(it);
    }
    if (!Logger::isLogged(LogLevel::Info)) return true;
    std::string message(key);
    message += ' ';
    message += how;
    message += " after " + describeDuration(since(run.first, now)) + ", " + std::to_string(run.count) +
               (run.count == 1 ? " attempt" : " attempts");
    Logger::log(LogLevel::Info, file, line, message, {});
    return true;
}

void RepeatedFailureLog::forget(std::string_view key) {
    const std::lock_guard lock(mutex_);
    if (auto it = runs_.find(key); it != runs_.end()) runs_.erase(it);
}

uint64_t RepeatedFailureLog::failures(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    auto it = runs_.find(key);
    return it == runs_.end() ? 0 : it->second.count;
}

}  // namespace QNLib::Util
