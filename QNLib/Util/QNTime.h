// Times in the two bases of the system: filetimes (100-ns ticks since 1601-01-01 UTC, unsigned,
// 0 = no time) for storage, events and the database, and reference times (seconds since
// 2001-01-01 UTC, double) for samples and the viewer; their RFC 3339, day and file-name texts.
// Every function here is locale-independent and safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace QNLib {

inline constexpr uint64_t kTicksPerSecond = 10'000'000;
inline constexpr uint64_t kFiletimeOf1970 = 116444736000000000ULL;  // 1970-01-01T00:00:00Z
inline constexpr uint64_t kFiletimeOf2001 = 126227808000000000ULL;  // 2001-01-01T00:00:00Z

// Ticks before 2001 give negative reference times.
double filetimeToAbsoluteTime(uint64_t filetime);
// Truncates to whole ticks. A non-finite reference time, or one outside the filetime range
// (before 1601 or past the year 60056), gives 0 and is logged.
uint64_t absoluteTimeToFiletime(double reftime);
uint64_t nowFiletime();

namespace Util {

inline constexpr uint64_t kFiletimeOf2012 = 129698496000000000ULL;  // events must start after it

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction (kept to the microsecond) as UTC; what
// follows (a "Z", an offset) is ignored, and so are leading blanks. The separator between date and
// time may also be "t" or a space. Years 1400 to 9999.
// The checked form, for outside input: 0 and the reference time, or -1 (logged, reftime untouched).
int parse3339(const std::string& text, double& reftime);
// The value form: the reference time, or NaN (logged) when the text does not parse.
double parse3339(const std::string& text);

// "2015-01-02T03:04:05.500Z": always three fraction digits, truncated (never rounded) to the
// millisecond at or before the time. Outside the years 1400 to 9999 (or not finite): "" (logged).
std::string ReftimeTo3339Z(double reftime);
std::string ticksTo3339Z(uint64_t ticks);

// A cloud object name "<prefix><device id>/<any>/<any>/<YYYYMMDD>/<HHMMSSmmm>_<duration ms>[_<event
// id>].(mp4|mov|jpg)". Results: 0; -1 another extension; -2 not five parts; -3 the day-and-time text
// is short or does not parse; -4 the base name has no "_". Nothing is written on -1 to -3; on -4
// only the device id may have been.
int parseStorageObjectName(std::string name, uint64_t& start, uint64_t& end, int* deviceId = nullptr,
                           int* eventId = nullptr);

// A filetime as a value: copied freely, compared by tick count.
class Time {
public:
    struct Division {
        int64_t quotient;
        int64_t remainder;
    };
    struct TickDivision {
        uint64_t quotient;
        uint64_t remainder;
    };

    constexpr Time() = default;
    constexpr explicit Time(uint64_t ticks) : ticks_(ticks) {}
    explicit Time(double reftime) : ticks_(absoluteTimeToFiletime(reftime)) {}

    static constexpr Time fromTicks(uint64_t ticks) { return Time(ticks); }
    static Time now() { return Time(nowFiletime()); }
    // Each of these gives the no-time value 0 when its input cannot be converted.
    static Time fromReftime(double reftime) { return Time(reftime); }
    static Time from3339(const std::string& text);
    // Any sample type with getTime() in reference seconds (the video sample).
    template <class Sample>
    static Time fromSample(const Sample& sample) {
        return fromReftime(sample.getTime());
    }
    // "YYYY-MM-DD" at 00:00:00 UTC; what follows the day is ignored.
    static Time fromDate(const std::string& text);
    // The form of toFileNameString, "20150102/030405500"; what follows position 17 is ignored.
    static Time fromFileNameString(const std::string& text);

    constexpr void clear() { ticks_ = 0; }
    constexpr uint64_t getTicks() const { return ticks_; }
    double toReftime() const { return filetimeToAbsoluteTime(ticks_); }
    std::string to3339Z() const { return ReftimeTo3339Z(toReftime()); }
    // ctime's text in the local zone, then the zone's standard-time abbreviation:
    // "Fri Jan  2 04:04:05 2015 CET". "" when the C library cannot show the year.
    std::string toLocalString() const;
    // The UTC day, "20150102". "" outside the years 1400 to 9999.
    std::string toDayString() const;
    // "20150102/030405500"; "" outside the years 1400 to 9999.
    std::string toFileNameString() const;

    // Both in seconds, taken as whole ticks; the divisor must be at least one tick.
    static Division divide(double dividend, double divisor);
    // The divisor must not be 0.
    static TickDivision divideTicks(uint64_t dividend, uint64_t divisor);

    constexpr bool greater(const Time& other) const { return ticks_ > other.ticks_; }
    constexpr bool operator<(const Time& other) const { return ticks_ < other.ticks_; }
    constexpr bool operator==(const Time& other) const { return ticks_ == other.ticks_; }
    constexpr bool operator!=(const Time& other) const { return ticks_ != other.ticks_; }

private:
    uint64_t ticks_ = 0;
};

}  // namespace Util
}  // namespace QNLib
