// Helpers of the recorder tests: a process time zone set for one test, and ticks of a UTC date.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "QNLib/Util/QNTime.h"

namespace QNTest {

// Sets TZ for the life of the object and puts the old value back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        set(tz);
    }
    ~ScopedTimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    static void set(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Central European time with its summer time rules, spelled out so that no zone files are needed.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Seconds since 1970 of a UTC date and time.
inline time_t utcSeconds(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// 100-ns ticks since 1601 of a UTC date and time.
inline uint64_t utcTicks(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    return QNLib::kFiletimeOf1970 +
           static_cast<uint64_t>(utcSeconds(year, month, day, hour, minute, second)) * QNLib::kTicksPerSecond;
}

}  // namespace QNTest
