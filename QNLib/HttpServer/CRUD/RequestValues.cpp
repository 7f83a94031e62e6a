/*
 * Converts client text to typed values in two layers. The parse functions check a whole text and
 * return nullopt when it breaks their rule; the convert specializations turn that into a
 * ValueConversionError naming the wanted type. pathIdValue and both getQueryValue forms go through
 * convert, so the same text is read alike in a path and in a query. Nothing here keeps state
 * between calls.
 */
#include "QNLib/HttpServer/CRUD/RequestValues.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

namespace QNLib::HttpServer {

namespace {

constexpr size_t kShownTextBytes = 64;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t skipDigits(std::string_view text, size_t pos) {
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    return pos;
}

// Declared without a general body: a T that has no specialization below compiles but does not
// link.
template <class T>
T convert(std::string_view text);

template <>
int32_t convert<int32_t>(std::string_view text) {
    if (const auto value = parseInt32(text)) return *value;
    throw ValueConversionError(text, "a 32-bit integer");
}

template <>
double convert<double>(std::string_view text) {
    if (const auto value = parseDecimalDouble(text)) return *value;
    throw ValueConversionError(text, "a decimal number");
}

template <>
bool convert<bool>(std::string_view text) {
    if (const auto value = parseQueryBool(text)) return *value;
    throw ValueConversionError(text, "a boolean 0 or 1");
}

template <>
std::string convert<std::string>(std::string_view text) {
    return std::string(text);
}

}  // namespace

// The wanted type is known here only as words, so the base class gets void as its target type, and
// what() returns message_ instead of the base's text.
ValueConversionError::ValueConversionError(std::string_view text, const char* type)
    : boost::bad_lexical_cast(typeid(std::string), typeid(void)),
      message_("cannot read \"" + std::string(text.substr(0, kShownTextBytes)) + "\" as " + type) {}

std::optional<int32_t> parseInt32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The sign is gone by now, so "", "+" and "-" all arrive empty, and a second sign as in "+-5"
    // fails the digit scan.
    if (text.empty() || skipDigits(text, 0) != text.size()) return std::nullopt;
    // Digits are gathered as a magnitude, so that -2147483648 fits and 2147483648 does not.
    uint32_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // With only digits left, the failure to expect is a number beyond 32 unsigned bits, such as
    // 4294967296.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr uint32_t kMaxPositive = std::numeric_limits<int32_t>::max();
    if (magnitude > kMaxPositive + (negative ? 1u : 0u)) return std::nullopt;
    // Unsigned subtraction wraps, so 5 becomes 4294967291 and converts to -5. Negating after a
    // cast to int32_t would overflow for 2147483648, the magnitude of the lowest value.
    return negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
}

// Works in two passes: the scan settles the grammar, then from_chars computes the value of the
// same characters. Without the scan, from_chars would also accept "inf" and "nan".
std::optional<double> parseDecimalDouble(std::string_view text) {
    size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const size_t numberStart = pos;
    const size_t wholeEnd = skipDigits(text, pos);
    size_t digits = wholeEnd - pos;
    pos = wholeEnd;
    if (pos < text.size() && text[pos] == '.') {
        const size_t fractionEnd = skipDigits(text, pos + 1);
        digits += fractionEnd - (pos + 1);
        pos = fractionEnd;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while ".", "+"
    // and "e5" do not.
    if (digits == 0) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        size_t exponent = pos + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        const size_t exponentEnd = skipDigits(text, exponent);
        // An exponent mark needs digits of its own: "1e" and "1e+" are refused, not read as 1.
        if (exponentEnd == exponent) return std::nullopt;
        pos = exponentEnd;
    }
    if (pos != text.size()) return std::nullopt;
    // from_chars takes no "+"; the sign is put back afterwards.
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data() + numberStart, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return numberStart > 0 && text[0] == '-' ? -value : value;
}

std::optional<bool> parseQueryBool(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char sign = text[0];
    if (sign == '+' || sign == '-') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    const char last = text.back();
    if (last != '0' && last != '1') return std::nullopt;
    // Everything before the last character must be "0". "001" finds its first other character at
    // index 2, the last one, and passes; "101" finds it at 0 and is refused. For "00" the search
    // gives npos, which is larger than any index, so it passes too.
    if (text.find_first_not_of('0') < text.size() - 1) return std::nullopt;
    const bool value = last == '1';
    if (sign == '-' && value) return std::nullopt;
    return value;
}

int32_t pathIdValue(const std::string& id) {
    return convert<int32_t>(id);
}

template <class T>
T getQueryValue(const QueryValues& query, const std::string& name) {
    const auto found = query.find(name);
    if (found == query.end()) throw std::invalid_argument(name);
    return convert<T>(found->second);
}

template <class T>
T getQueryValue(const QueryValues& query, const std::string& name, const T& fallback) {
    const auto found = query.find(name);
    if (found == query.end()) return fallback;
    // The fallback stands in for an absent name only; a value that is present but malformed, even
    // an empty number, still throws.
    return convert<T>(found->second);
}

// The template bodies are in this source file, so other sources can link only to the
// instantiations listed here. A further type needs a convert specialization and a line for each of
// the two forms.
template int32_t getQueryValue<int32_t>(const QueryValues&, const std::string&);
template double getQueryValue<double>(const QueryValues&, const std::string&);
template bool getQueryValue<bool>(const QueryValues&, const std::string&);
template std::string getQueryValue<std::string>(const QueryValues&, const std::string&);
template int32_t getQueryValue<int32_t>(const QueryValues&, const std::string&, const int32_t&);
template double getQueryValue<double>(const QueryValues&, const std::string&, const double&);
template bool getQueryValue<bool>(const QueryValues&, const std::string&, const bool&);
template std::string getQueryValue<std::string>(const QueryValues&, const std::string&, const std::string&);

int32_t durationSeconds(double seconds) {
    // Checked on the whole part, so that 2147483647.9 still gives 2147483647; the comparisons
    // are false for NaN.
    const double whole = std::trunc(seconds);
    if (!(whole >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          whole <= static_cast<double>(std::numeric_limits<int32_t>::max())))
        throw ValueConversionError(std::to_string(seconds), "a duration in 32-bit seconds");
    // Both int32_t limits are exact as doubles, so after the test above this cast cannot overflow:
    // 2147483648.0 has already thrown.
    return static_cast<int32_t>(whole);
}

}  // namespace QNLib::HttpServer
