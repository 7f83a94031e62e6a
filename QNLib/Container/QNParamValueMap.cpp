// ParamValueMap and the text forms of integer and double parameter values.
#include "QNLib/Container/QNParamValueMap.h"

#include <locale.h>
#include <stdlib.h>

#include <cassert>
#include <charconv>
#include <climits>
#include <cstdint>
#include <iterator>

namespace QNLib {
namespace {

// The C locale's space class, whatever locale the process runs in.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One C locale for the whole process, so number texts never follow the user's locale (a comma
// as decimal point would change what the stored forms mean). Made once, kept until exit.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    assert(locale && "newlocale C");  // the C locale is always there; only memory can run out
    return locale;
}

}  // namespace

int ParamValueMap::getAt(int index, ParamName& code, std::string& text) const {
    if (index < 0 || index >= size()) return -1;
    auto it = std::next(map_.begin(), index);
    code = it->first;
    text = it->second;
    return 0;
}

int ParamValueMap::set(ParamName code, std::string text) {
    if (code == Name) name_ = text;
    map_.insert_or_assign(code, std::move(text));
    return 0;
}

std::string ParamValueMap::get(ParamName code) const {
    const std::string* value = find(code);
    return value ? *value : std::string();
}

bool ParamValueMap::tryGet(ParamName code, std::string& text) const {
    const std::string* value = find(code);
    if (!value) return false;
    text = *value;
    return true;
}

const std::string* ParamValueMap::find(ParamName code) const {
    auto it = map_.find(code);
    return it != map_.end() ? &it->second : nullptr;
}

void ParamValueMap::remove(ParamName code) {
    map_.erase(code);
}

int ParamValueMap::getInt(ParamName code) const {
    const std::string* value = find(code);
    return value ? intFromText(*value) : 0;
}

double ParamValueMap::getDouble(ParamName code) const {
    const std::string* value = find(code);
    return value ? doubleFromText(*value) : 0.0;
}

std::string ParamValueMap::intText(int value) {
    return std::to_string(value);
}

std::string ParamValueMap::doubleText(double value) {
    // "%f" of the largest double has 309 digits before the point.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return ec == std::errc{} ? std::string(buffer, end) : std::string();
}

int ParamValueMap::intFromText(std::string_view text) {
    const int64_t value = int64FromText(text);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int64_t ParamValueMap::int64FromText(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && isCSpace(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    uint64_t value = 0;
    constexpr uint64_t kLimit = uint64_t{INT64_MAX} + 1;  // the magnitude of INT64_MIN
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        // Beyond the range the result is settled; stop before the sum could overflow.
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        if (value >= kLimit) {
            value = kLimit;
            break;
        }
    }
    if (negative) return value >= kLimit ? INT64_MIN : -static_cast<int64_t>(value);
    return value >= kLimit ? INT64_MAX : static_cast<int64_t>(value);
}

double ParamValueMap::doubleFromText(std::string_view text) {
    // strtod needs a terminated text; a value holding a zero byte ends there, as it would for atof.
    const std::string terminated(text);
    return strtod_l(terminated.c_str(), nullptr, cLocale());
}

}  // namespace QNLib
