// Time conversions and texts. The fixed forms are written and read here digit by digit on the
// proleptic Gregorian calendar, so no locale (the viewer sets the user's in the same process) and
// no time-zone database ever reaches them.
#include "QNLib/Util/QNTime.h"

#include <cassert>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>
#include <vector>

#include "QNLib/Util/CivilDate.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"

namespace QNLib {
namespace {

constexpr double kTicksPerSecondD = 1e7;
// Products of a reference time and 10^7 that still give a filetime: from 1601-01-01 up to the
// last tick. Both bounds are exact doubles.
constexpr double kMinTickProduct = -static_cast<double>(kFiletimeOf2001);
constexpr double kEndTickProduct = 18446744073709551616.0 - static_cast<double>(kFiletimeOf2001);

using Util::civilFromDays;
using Util::daysFromCivil;

constexpr int64_t kDaysTo2001 = daysFromCivil(2001, 1, 1);  // from 1970
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMsPerDay = kSecondsPerDay * 1000;
// The texts' range, 1400-01-01 up to the end of 9999, in seconds from 2001.
constexpr int kFirstYear = 1400;
constexpr int kLastYear = 9999;
constexpr int64_t kFirstSecond = (daysFromCivil(kFirstYear, 1, 1) - kDaysTo2001) * kSecondsPerDay;
constexpr int64_t kEndSecond = (daysFromCivil(kLastYear + 1, 1, 1) - kDaysTo2001) * kSecondsPerDay;

// A civil date and time of day, to the millisecond.
struct CivilTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// A real day of the texts' years.
bool isCivilDate(int year, int month, int day) {
    return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

// Writes value as exactly n digits at p; returns the position after them.
char* putDigits(char* p, int value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + n;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

using Util::clippedForLog;

std::string numberText(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc{} ? std::string(buf, end) : std::string("?");
}

// Digits at [pos, pos + n) as a number, or -1.
int digitsAt(std::string_view s, size_t pos, size_t n) {
    int value = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (!isDigit(s[i])) return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD" at pos. The date library checks the day of the month; it also takes any
// character as a separator, so the shape is checked here.
bool hasDateShape(std::string_view s, size_t pos) {
    return s.size() - pos >= 10 && digitsAt(s, pos, 4) >= 0 && s[pos + 4] == '-' &&
           digitsAt(s, pos + 5, 2) >= 0 && s[pos + 7] == '-' && digitsAt(s, pos + 8, 2) >= 0;
}

// "YYYY-MM-DDTHH:MM:SS" at pos, with a time of day in range: the date library would carry an
// hour 25 or a minute 61 into the next day or hour.
bool hasTimeShape(std::string_view s, size_t pos) {
    if (s.size() - pos < 19 || !hasDateShape(s, pos)) return false;
    const char sep = s[pos + 10];
    if (sep != 'T' && sep != 't' && sep != ' ') return false;
    if (s[pos + 13] != ':' || s[pos + 16] != ':') return false;
    const int hour = digitsAt(s, pos + 11, 2);
    const int minute = digitsAt(s, pos + 14, 2);
    const int second = digitsAt(s, pos + 17, 2);
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// The days from 2001-01-01 of the "YYYY-MM-DD" at pos (of the date shape), or false when it is
// no day of the years 1400 to 9999.
bool readDays(std::string_view s, size_t pos, int64_t& days) {
    const int year = digitsAt(s, pos, 4);
    const int month = digitsAt(s, pos + 5, 2);
    const int day = digitsAt(s, pos + 8, 2);
    if (!isCivilDate(year, month, day)) return false;
    days = daysFromCivil(year, month, day) - kDaysTo2001;
    return true;
}

// Microseconds from 2001 of the text at pos (of the time shape): the date, the time of day and an
// optional fraction after a '.' (its digits past the sixth are cut off). False for no such day.
bool readMicroseconds(std::string_view s, size_t pos, int64_t& micros) {
    int64_t days = 0;
    if (!readDays(s, pos, days)) return false;
    const int64_t seconds = days * kSecondsPerDay + digitsAt(s, pos + 11, 2) * 3600 +
                            digitsAt(s, pos + 14, 2) * 60 + digitsAt(s, pos + 17, 2);
    int64_t fraction = 0;
    size_t i = pos + 19;
    if (i < s.size() && s[i] == '.') {
        int64_t scale = 100000;
        for (++i; i < s.size() && isDigit(s[i]); ++i) {
            fraction += (s[i] - '0') * scale;
            scale /= 10;
        }
    }
    micros = seconds * 1'000'000 + fraction;
    return true;
}

size_t skipBlanks(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    return pos;
}

// The civil time of a reference time, truncated to the millisecond at or before it, or false
// outside the years 1400 to 9999.
bool toCivilTime(double reftime, CivilTime& out) {
    // A coarse bound first, so that the integer conversions below cannot overflow.
    if (!std::isfinite(reftime) || reftime < static_cast<double>(kFirstSecond) - 2 ||
        reftime > static_cast<double>(kEndSecond) + 2)
        return false;
    const auto whole = static_cast<int64_t>(std::trunc(reftime));
    const double fraction = reftime - static_cast<double>(whole);  // exact
    const int64_t ms = whole * 1000 + static_cast<int64_t>(std::floor(fraction * 1000.0));
    if (ms < kFirstSecond * 1000 || ms >= kEndSecond * 1000) return false;
    const int64_t days = (ms >= 0 ? ms : ms - (kMsPerDay - 1)) / kMsPerDay;  // rounded down
    int64_t rest = ms - days * kMsPerDay;
    civilFromDays(days + kDaysTo2001, out.year, out.month, out.day);
    out.millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    out.second = static_cast<int>(rest % 60);
    rest /= 60;
    out.minute = static_cast<int>(rest % 60);
    out.hour = static_cast<int>(rest / 60);
    return true;
}

// atoi of outside text, saturated instead of overflowing.
int toInt(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::vector<std::string> splitKeepingEmpty(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(sep, begin);
        if (end == std::string::npos) {
            parts.push_back(text.substr(begin));
            return parts;
        }
        parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

double filetimeToAbsoluteTime(uint64_t filetime) {
    // Signed: ticks before 2001 give negative reference times, the inverse of the conversion below.
    if (filetime >= kFiletimeOf2001)
        return static_cast<double>(filetime - kFiletimeOf2001) / kTicksPerSecondD;
    return -(static_cast<double>(kFiletimeOf2001 - filetime) / kTicksPerSecondD);
}

uint64_t absoluteTimeToFiletime(double reftime) {
    const double product = std::trunc(reftime * kTicksPerSecondD);
    if (!(product >= kMinTickProduct && product < kEndTickProduct)) {  // NaN fails too
        logError(__FILE__, __LINE__, "time outside the filetime range", numberText(reftime).c_str());
        return 0;
    }
    if (product >= 0) return kFiletimeOf2001 + static_cast<uint64_t>(product);
    return kFiletimeOf2001 - static_cast<uint64_t>(-product);
}

uint64_t nowFiletime() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const auto seconds = static_cast<double>(ns / 1'000'000'000);
    const double fraction = static_cast<double>(ns % 1'000'000'000) / 1e9;
    return static_cast<uint64_t>((seconds + fraction) * kTicksPerSecondD +
                                 static_cast<double>(kFiletimeOf1970));
}

namespace Util {

int parse3339(const std::string& text, double& reftime) {
    const size_t pos = skipBlanks(text);
    int64_t micros = 0;
    if (!hasTimeShape(text, pos) || !readMicroseconds(text, pos, micros)) {
        logError(__FILE__, __LINE__, "could not read RFC 3339 time", clippedForLog(text).c_str());
        return -1;
    }
    reftime = static_cast<double>(micros) / 1e6;
    return 0;
}

double parse3339(const std::string& text) {
    double reftime = 0;
    if (parse3339(text, reftime) != 0) return std::numeric_limits<double>::quiet_NaN();
    return reftime;
}

std::string ReftimeTo3339Z(double reftime) {
    CivilTime t;
    if (!toCivilTime(reftime, t)) {
        logError(__FILE__, __LINE__, "time outside the years 1400 to 9999", numberText(reftime).c_str());
        return {};
    }
    char buf[24];  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    char* p = putDigits(buf, t.year, 4);
    *p++ = '-';
    p = putDigits(p, t.month, 2);
    *p++ = '-';
    p = putDigits(p, t.day, 2);
    *p++ = 'T';
    p = putDigits(p, t.hour, 2);
    *p++ = ':';
    p = putDigits(p, t.minute, 2);
    *p++ = ':';
    p = putDigits(p, t.second, 2);
    *p++ = '.';
    p = putDigits(p, t.millisecond, 3);
    *p++ = 'Z';
    assert(p == buf + sizeof buf);
    return std::string(buf, sizeof buf);
}

std::string ticksTo3339Z(uint64_t ticks) {
    return ReftimeTo3339Z(filetimeToAbsoluteTime(ticks));
}

int parseStorageObjectName(std::string name, uint64_t& start, uint64_t& end, int* deviceId, int* eventId) {
    if (!endsWith(name, ".mp4") && !endsWith(name, ".mov") && !endsWith(name, ".jpg")) return -1;
    name.resize(name.size() - 4);
    const std::vector<std::string> parts = splitKeepingEmpty(name, '/');
    if (parts.size() != 5) return -2;
    const std::string dayAndTime = parts[3] + "/" + parts[4];
    if (dayAndTime.size() < 20) return -3;
    // Read before anything is written, so that a name whose time does not parse leaves the
    // outputs alone like the other malformed names.
    const Time startTime = Time::fromFileNameString(dayAndTime);
    if (startTime.getTicks() == 0) return -3;
    if (deviceId) *deviceId = parts[0].size() < 2 ? 0 : toInt(parts[0].substr(1));
    const std::vector<std::string> fields = splitKeepingEmpty(parts[4], '_');
    if (fields.size() < 2) return -4;
    const int durationMs = toInt(fields[1]);
    start = startTime.getTicks();
    end = absoluteTimeToFiletime(durationMs / 1000.0 + startTime.toReftime());
    if (eventId) *eventId = fields.size() > 2 ? toInt(fields[2]) : 0;
    return 0;
}

Time Time::from3339(const std::string& text) {
    double reftime = 0;
    if (parse3339(text, reftime) != 0) return Time();
    return fromReftime(reftime);
}

Time Time::fromDate(const std::string& text) {
    const size_t pos = skipBlanks(text);
    int64_t days = 0;
    if (!hasDateShape(text, pos) || !readDays(text, pos, days)) {
        logError(__FILE__, __LINE__, "could not read date", clippedForLog(text).c_str());
        return Time();
    }
    const int64_t ticks = days * kSecondsPerDay * static_cast<int64_t>(kTicksPerSecond);
    if (ticks < -static_cast<int64_t>(kFiletimeOf2001)) {
        logError(__FILE__, __LINE__, "date before the filetime range", clippedForLog(text).c_str());
        return Time();
    }
    return Time(static_cast<uint64_t>(static_cast<int64_t>(kFiletimeOf2001) + ticks));
}

Time Time::fromFileNameString(const std::string& text) {
    if (text.size() < 18) {
        logError(__FILE__, __LINE__, "file-name time too short", clippedForLog(text).c_str());
        return Time();
    }
    std::string rfc3339;
    rfc3339.reserve(24);
    rfc3339.append(text, 0, 4).append("-").append(text, 4, 2).append("-").append(text, 6, 2);
    rfc3339.append("T").append(text, 9, 2).append(":").append(text, 11, 2).append(":").append(text, 13, 2);
    rfc3339.append(".").append(text, 15, 3).append("Z");
    return from3339(rfc3339);
}

std::string Time::toLocalString() const {
    // Ticks before 1970 are earlier seconds (rounded down), as they are for the reference times.
    const auto secs =
        ticks_ >= kFiletimeOf1970
            ? static_cast<time_t>((ticks_ - kFiletimeOf1970) / kTicksPerSecond)
            : -static_cast<time_t>((kFiletimeOf1970 - ticks_ + kTicksPerSecond - 1) / kTicksPerSecond);
    char buf[64];  // ctime_r needs 26
    if (!ctime_r(&secs, buf)) {
        logError(__FILE__, __LINE__, "could not show local time", std::to_string(ticks_).c_str());
        return {};
    }
    std::string_view text(buf);
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    // The standard time's abbreviation (tzname[0]) as the C library gives it with a local time
    // that is not daylight-saving time: tzname itself is rewritten, and briefly cleared, by every
    // other thread's local-time conversion, where a converted time's zone name is not. tzset
    // makes a changed zone count.
    tzset();
    const char* zone = nullptr;
    // Daylight-saving time lasts less than nine months: one of four times a quarter apart is not.
    for (const time_t shift : {time_t{0}, time_t{-91 * 86400}, time_t{-182 * 86400}, time_t{-273 * 86400}}) {
        const time_t when = secs + shift;
        struct tm local {};
        if (localtime_r(&when, &local) && local.tm_isdst == 0) {
            zone = local.tm_zone;
            break;
        }
    }
    return std::string(text) + " " + (zone ? zone : "");
}

std::string Time::toDayString() const {
    // The UTC day of the time, also for times before 2001 (whole seconds rounded down).
    CivilTime t;
    if (!toCivilTime(std::floor(toReftime()), t)) {
        logError(__FILE__, __LINE__, "time outside the years 1400 to 9999", std::to_string(ticks_).c_str());
        return {};
    }
    char buf[8];
    putDigits(putDigits(putDigits(buf, t.year, 4), t.month, 2), t.day, 2);
    return std::string(buf, sizeof buf);
}

std::string Time::toFileNameString() const {
    std::string text = to3339Z();
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == 'T')
            out += '/';
        else if (c != ':' && c != '-' && c != 'Z' && c != '.')
            out += c;
    }
    return out;
}

Time::Division Time::divide(double dividend, double divisor) {
    const double a = std::trunc(dividend * kTicksPerSecondD);
    const double b = std::trunc(divisor * kTicksPerSecondD);
    assert(std::fabs(a) < 9.2e18 && std::fabs(b) < 9.2e18 && "durations within 64-bit ticks");
    assert(b != 0 && "divisor of at least one tick");
    const auto ta = static_cast<int64_t>(a);
    const auto tb = static_cast<int64_t>(b);
    return {ta / tb, ta % tb};
}

Time::TickDivision Time::divideTicks(uint64_t dividend, uint64_t divisor) {
    assert(divisor != 0 && "divisor");
    return {dividend / divisor, dividend % divisor};
}

}  // namespace Util
}  // namespace QNLib
