// The viewer's date helpers and its bridge from C strings, without a toolkit: a date is a
// reference time (seconds since 2001-01-01 UTC), a missing date or text an empty optional. The
// patterns are date-format patterns ("yyyy-MM-dd'T'HH:mm:ss") read and written in UTC with fixed
// ASCII digits and English month and day names, whatever the user's locale; the local calendar is
// the C library's (TZ). The toolkit layer converts these values to its own types.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class QNObjCTools {
public:
    QNObjCTools() = delete;

    // The text of a UTF-8 C string; nothing for a null pointer or bytes that are not UTF-8.
    static std::optional<std::string> CStr2NSStr(const char* text);
    static std::optional<std::string> CStr2NSStr(const char* text, size_t length);

    // Readers trim blanks and line breaks from both ends and drop one trailing "Z"; the whole
    // remaining text must match. "yyyy-MM-dd'T'HH:mm:ss", else the form with milliseconds.
    static std::optional<double> dateFrom3339Z(std::string_view text);
    // "yyyy-MM-dd'T'HH:mm:ss.SSS"; a failure is logged.
    static std::optional<double> dateFrom3339ZWithMilliseconds(std::string_view text);
    // "EEE, dd MMM yyyy HH:mm:ss.SSS" with English names; a failure is logged.
    static std::optional<double> dateFrom2822(std::string_view text);
    // "yyyyMMddHHmmss" of the first 14 characters (after trimming); no log.
    static std::optional<double> dateFromPlasec(std::string_view text);

    // Writers; "" for a date outside the years 1 to 9999 or not finite. Fractions are truncated.
    static std::string string3339ZFromDate(double date);                  // "2015-01-02T03:04:05Z"
    static std::string string3339ZWithMillisecondsFromDate(double date);  // "2015-01-02T03:04:05.500Z"
    static std::string string2822FromDate(double date);                   // "Fri, 02 Jan 2015 03:04:05.500Z"
    // Any pattern of the letters y M d E H h m s S a Z, text in single quotes ('' for a quote);
    // other characters stand for themselves.
    static std::string stringFromDate(double date, std::string_view format);

    // Local midnight of the date's local day.
    static double roundDateToDay(double date);
    // Seconds dropped and the local minute rounded down to a multiple of minutes (at least 1).
    static double roundDate(double date, int minutes);
};
