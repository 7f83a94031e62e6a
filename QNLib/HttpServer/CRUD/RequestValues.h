// The values every resource handler reads from a request: the item id of the path, the typed
// query values and a duration in whole seconds. Texts come from clients, so each conversion takes
// the whole text by an exact rule and throws when it does not hold; the API object answers every
// such exception with "unexpected request".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

namespace QNLib::HttpServer {

// The name/value pairs of a request's query, as the request parser stores them.
using QueryValues = std::map<std::string, std::string>;

// A text that does not convert. It is the lexical cast's bad-cast exception, so handlers and the
// API object may catch either; what() names the text (cut to 64 bytes) and the wanted type.
class ValueConversionError : public boost::bad_lexical_cast {
public:
    ValueConversionError(std::string_view text, const char* type);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// An optional "+" or "-", then one or more decimal digits, nothing else, within int32_t.
std::optional<int32_t> parseInt32(std::string_view text);
// Decimal floating-point text: an optional sign, digits with an optional fraction (or a fraction
// alone), an optional exponent. Neither "nan" nor "inf" nor hexadecimal forms; a value beyond the
// range of double does not convert.
std::optional<double> parseDecimalDouble(std::string_view text);
// A last "0" or "1", before it any number of "0" and before those one "+" (or a "-" when the
// value is false): 1, 01, +1 true; 0, 000, -0 false; true, 10, -1 convert to nothing.
std::optional<bool> parseQueryBool(std::string_view text);

// The item id cut out of the path, as a number (parseInt32); throws ValueConversionError.
int32_t pathIdValue(const std::string& id);

// A value of a request's query map (its queryParams) by exact name, for T = int32_t, double,
// bool and std::string (the text as stored); defined for these four only. An absent name throws
// std::invalid_argument whose what() is the name; a value that does not convert throws
// ValueConversionError.
template <class T>
T getQueryValue(const QueryValues& query, const std::string& name);
// The same, but an absent name gives fallback.
template <class T>
T getQueryValue(const QueryValues& query, const std::string& name, const T& fallback);

// A duration in seconds truncated toward zero to whole seconds (59.9 gives 59, -0.5 gives 0).
// NaN, the infinities and values whose whole part lies beyond int32_t throw ValueConversionError.
int32_t durationSeconds(double seconds);

}  // namespace QNLib::HttpServer
