// Date patterns read and written by hand on the proleptic Gregorian calendar in UTC, so that no
// locale of the user changes a digit or a name; the local calendar comes from localtime_r/mktime.
#include "viewer/Classes/ObjC/QNObjCTools.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

#include "QNLib/Util/CivilDate.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"
#include "QNLib/Util/Utf8.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kUnixOf2001 = 978307200;  // seconds from 1970 to 2001

constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

using QNLib::Util::civilFromDays;
using QNLib::Util::daysFromCivil;

constexpr int64_t kDaysTo2001 = daysFromCivil(2001, 1, 1);
// Years 1 to 9999, in milliseconds from 2001.
constexpr int64_t kFirstMs = (daysFromCivil(1, 1, 1) - kDaysTo2001) * kSecondsPerDay * 1000;
constexpr int64_t kEndMs = (daysFromCivil(10000, 1, 1) - kDaysTo2001) * kSecondsPerDay * 1000;

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

struct Fields {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    int weekday = 0;  // 0 Sunday
};

// The UTC fields of a date, truncated to the millisecond at or before it.
bool fieldsOf(double date, Fields& f) {
    if (!std::isfinite(date) || date < kFirstMs / 1000.0 - 2 || date > kEndMs / 1000.0 + 2) return false;
    const auto whole = static_cast<int64_t>(std::trunc(date));
    const int64_t ms =
        whole * 1000 + static_cast<int64_t>(std::floor((date - static_cast<double>(whole)) * 1000.0));
    if (ms < kFirstMs || ms >= kEndMs) return false;
    constexpr int64_t kMsPerDay = kSecondsPerDay * 1000;
    int64_t days = ms / kMsPerDay;
    int64_t msOfDay = ms % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    const int64_t since1970 = days + kDaysTo2001;
    civilFromDays(since1970, f.year, f.month, f.day);
    f.weekday = static_cast<int>(((since1970 + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    f.hour = static_cast<int>(msOfDay / 3'600'000);
    f.minute = static_cast<int>(msOfDay / 60'000 % 60);
    f.second = static_cast<int>(msOfDay / 1000 % 60);
    f.millisecond = static_cast<int>(msOfDay % 1000);
    return true;
}

bool isPatternLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A pattern as runs of one letter and literal texts.
struct Token {
    char letter = 0;  // 0: literal
    int count = 0;
    std::string literal;
};

std::vector<Token> tokenize(std::string_view pattern) {
    std::vector<Token> tokens;
    auto addLiteral = [&tokens](char c) {
        if (tokens.empty() || tokens.back().letter != 0) tokens.push_back({});
        tokens.back().literal += c;
    };
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                addLiteral('\'');
                i += 2;
                continue;
            }
            for (++i; i < pattern.size(); ++i) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        addLiteral('\'');
                        ++i;
                        continue;
                    }
                    break;
                }
                addLiteral(pattern[i]);
            }
            ++i;  // the closing quote
        } else if (isPatternLetter(c)) {
            size_t n = 1;
            while (i + n < pattern.size() && pattern[i + n] == c) ++n;
            tokens.push_back({c, static_cast<int>(n), {}});
            i += n;
        } else {
            addLiteral(c);
            ++i;
        }
    }
    return tokens;
}

void appendNumber(std::string& out, int value, int width) {
    const std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
    out += digits;
}

std::string format(const std::vector<Token>& tokens, double date) {
    Fields f;
    if (!fieldsOf(date, f)) return {};
    std::string out;
    for (const Token& t : tokens) {
        switch (t.letter) {
            case 0:
                out += t.literal;
                break;
            case 'y':
                if (t.count == 2)
                    appendNumber(out, f.year % 100, 2);
                else
                    appendNumber(out, f.year, t.count);
                break;
            case 'M':
                if (t.count >= 4)
                    out += kMonths[f.month - 1];
                else if (t.count == 3)
                    out.append(kMonths[f.month - 1], 3);
                else
                    appendNumber(out, f.month, t.count);
                break;
            case 'd':
                appendNumber(out, f.day, t.count);
                break;
            case 'E':
                if (t.count >= 4)
                    out += kDays[f.weekday];
                else
                    out.append(kDays[f.weekday], 3);
                break;
            case 'H':
                appendNumber(out, f.hour, t.count);
                break;
            case 'h':
                appendNumber(out, f.hour % 12 == 0 ? 12 : f.hour % 12, t.count);
                break;
            case 'm':
                appendNumber(out, f.minute, t.count);
                break;
            case 's':
                appendNumber(out, f.second, t.count);
                break;
            case 'S': {
                std::string ms;
                appendNumber(ms, f.millisecond, 3);
                if (t.count <= 3)
                    out.append(ms, 0, t.count);
                else
                    out.append(ms).append(t.count - 3, '0');
                break;
            }
            case 'a':
                out += f.hour < 12 ? "AM" : "PM";
                break;
            case 'Z':
                out += t.count == 4 ? "GMT" : (t.count == 5 ? "Z" : "+0000");
                break;
            default:
                out.append(t.count, t.letter);
                break;
        }
    }
    return out;
}

// Reads a name of the list at pos (case-insensitive): its index, or -1.
template <size_t N>
int readName(std::string_view s, size_t& pos, const std::array<const char*, N>& names, bool full) {
    for (size_t i = 0; i < N; ++i) {
        const std::string_view name = full ? std::string_view(names[i]) : std::string_view(names[i], 3);
        if (s.size() - pos < name.size()) continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) same = lower(s[pos + k]) == lower(name[k]);
        if (same) {
            pos += name.size();
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Reads exactly n digits at pos.
bool readDigits(std::string_view s, size_t& pos, int n, int& value) {
    if (s.size() - pos < static_cast<size_t>(n)) return false;
    value = 0;
    for (int k = 0; k < n; ++k) {
        const char c = s[pos + k];
        if (!isDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return true;
}

// The whole text must match the pattern; fields are checked against the calendar.
std::optional<double> parse(const std::vector<Token>& tokens, std::string_view s) {
    Fields f;
    size_t pos = 0;
    for (const Token& t : tokens) {
        bool ok = true;
        switch (t.letter) {
            case 0:
                ok = s.substr(pos, t.literal.size()) == t.literal;
                pos += ok ? t.literal.size() : 0;
                break;
            case 'y':
                ok = readDigits(s, pos, t.count == 2 ? 2 : 4, f.year);
                break;
            case 'M':
                if (t.count >= 3) {
                    const int m = readName(s, pos, kMonths, t.count >= 4);
                    ok = m >= 0;
                    f.month = m + 1;
                } else {
                    ok = readDigits(s, pos, 2, f.month);
                }
                break;
            case 'd':
                ok = readDigits(s, pos, 2, f.day);
                break;
            case 'E':
                ok = readName(s, pos, kDays, t.count >= 4) >= 0;
                break;  // the date decides the day
            case 'H':
                ok = readDigits(s, pos, 2, f.hour);
                break;
            case 'm':
                ok = readDigits(s, pos, 2, f.minute);
                break;
            case 's':
                ok = readDigits(s, pos, 2, f.second);
                break;
            case 'S': {
                // Any number of digits as a fraction of a second, kept to the millisecond.
                int digits = 0;
                f.millisecond = 0;
                while (pos < s.size() && isDigit(s[pos])) {
                    if (digits < 3) f.millisecond = f.millisecond * 10 + (s[pos] - '0');
                    ++digits;
                    ++pos;
                }
                for (int k = digits; k < 3; ++k) f.millisecond *= 10;
                ok = digits > 0;
                break;
            }
            default:
                ok = false;
                break;  // the readers use none of the other letters
        }
        if (!ok) return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month) ||
        f.hour > 23 || f.minute > 59 || f.second > 59)
        return std::nullopt;
    const int64_t seconds = (daysFromCivil(f.year, f.month, f.day) - kDaysTo2001) * kSecondsPerDay +
                            f.hour * 3600 + f.minute * 60 + f.second;
    // One rounding only, so that the date is the double nearest to the text.
    return static_cast<double>(seconds * 1000 + f.millisecond) / 1000.0;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view withoutZ(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
    return s;
}

using QNLib::Util::clippedForLog;

// The reader and writer patterns, tokenized once and then only read.
const std::vector<Token>& rfc3339Pattern() {
    static const std::vector<Token> t = tokenize("yyyy-MM-dd'T'HH:mm:ss");
    return t;
}
const std::vector<Token>& rfc3339MsPattern() {
    static const std::vector<Token> t = tokenize("yyyy-MM-dd'T'HH:mm:ss.SSS");
    return t;
}
const std::vector<Token>& rfc2822Pattern() {
    static const std::vector<Token> t = tokenize("EEE, dd MMM yyyy HH:mm:ss.SSS");
    return t;
}
const std::vector<Token>& plasecPattern() {
    static const std::vector<Token> t = tokenize("yyyyMMddHHmmss");
    return t;
}

// The local calendar: fields of a date, and the date of changed fields.
bool localFields(double date, std::tm& tm) {
    if (!std::isfinite(date) || std::fabs(date) > 1e15) return false;
    const auto secs = static_cast<time_t>(std::floor(date) + static_cast<double>(kUnixOf2001));
    return localtime_r(&secs, &tm) != nullptr;
}

double dateOfLocal(std::tm& tm, double fallback) {
    errno = 0;
    const time_t secs = std::mktime(&tm);
    if (secs == static_cast<time_t>(-1) && errno != 0) return fallback;
    return static_cast<double>(secs - kUnixOf2001);
}

}  // namespace

std::optional<std::string> QNObjCTools::CStr2NSStr(const char* text) {
    if (!text) return std::nullopt;
    return CStr2NSStr(text, std::char_traits<char>::length(text));
}

std::optional<std::string> QNObjCTools::CStr2NSStr(const char* text, size_t length) {
    if (!text || !QNLib::Util::isValidUtf8(std::string_view(text, length))) return std::nullopt;
    return std::string(text, length);
}

std::optional<double> QNObjCTools::dateFrom3339Z(std::string_view text) {
    const std::string_view s = withoutZ(text);
    if (s.empty()) return std::nullopt;
    if (auto date = parse(rfc3339Pattern(), s)) return date;
    return dateFrom3339ZWithMilliseconds(s);
}

std::optional<double> QNObjCTools::dateFrom3339ZWithMilliseconds(std::string_view text) {
    const std::string_view s = withoutZ(text);
    if (s.empty()) return std::nullopt;
    auto date = parse(rfc3339MsPattern(), s);
    if (!date)
        QNLib::logErrorString(__FILE__, __LINE__,
                              "failed 3339ms time conversion from " + clippedForLog(trimmed(text)), "");
    return date;
}

std::optional<double> QNObjCTools::dateFrom2822(std::string_view text) {
    const std::string_view s = withoutZ(text);
    if (s.empty()) return std::nullopt;
    auto date = parse(rfc2822Pattern(), s);
    if (!date)
        QNLib::logErrorString(__FILE__, __LINE__,
                              "failed 2822 time conversion from " + clippedForLog(trimmed(text)), "");
    return date;
}

std::optional<double> QNObjCTools::dateFromPlasec(std::string_view text) {
    const std::string_view s = trimmed(text).substr(0, 14);
    if (s.empty()) return std::nullopt;
    return parse(plasecPattern(), s);
}

std::string QNObjCTools::string3339ZFromDate(double date) {
    std::string text = format(rfc3339Pattern(), date);
    return text.empty() ? text : text + "Z";
}

std::string QNObjCTools::string3339ZWithMillisecondsFromDate(double date) {
    std::string text = format(rfc3339MsPattern(), date);
    return text.empty() ? text : text + "Z";
}

std::string QNObjCTools::string2822FromDate(double date) {
    std::string text = format(rfc2822Pattern(), date);
    return text.empty() ? text : text + "Z";
}

std::string QNObjCTools::stringFromDate(double date, std::string_view pattern) {
    return format(tokenize(pattern), date);
}

double QNObjCTools::roundDateToDay(double date) {
    std::tm tm{};
    if (!localFields(date, tm)) return date;
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;  // midnight may lie in the other offset than the date
    return dateOfLocal(tm, date);
}

double QNObjCTools::roundDate(double date, int minutes) {
    assert(minutes >= 1 && "minutes >= 1");
    std::tm tm{};
    if (!localFields(date, tm)) return date;
    tm.tm_min -= tm.tm_min % minutes;
    tm.tm_sec = 0;
    // tm_isdst stays: in the hour that repeats when summer time ends, keep the date's own offset.
    return dateOfLocal(tm, date);
}
