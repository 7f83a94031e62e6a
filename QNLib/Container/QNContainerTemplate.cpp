// Expansion of request templates against a container and its parents. Every request the system
// sends passes through here, so placeholders are found by a direct scan of the text.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNString.h"

namespace QNLib {

namespace {

constexpr ParamName kRedirectBase = static_cast<ParamName>(10008);
constexpr std::string_view kSchemeHostPort = "{15}://{3}:{9}";
constexpr std::string_view kRedirectPlaceholder = "{10008}";
constexpr std::string_view kCounterPlaceholder = "{10100}";
constexpr std::string_view kCredentialsPlaceholder = "{10101}";

// {10100}: one process-wide counter shared by every thread that expands templates.
std::atomic<uint32_t> gTemplateCounter{0};

// A parameter placeholder at text[pos] ('{'): "{N}" or "{N+1}" with N written as "%d" writes it
// (an optional minus, no leading zeros). Returns its length, or 0 when pos starts none.
size_t parsePlaceholder(std::string_view text, size_t pos, int& code, bool& plusOne) {
    size_t i = pos + 1;
    const size_t numberStart = i;
    if (i < text.size() && text[i] == '-') ++i;
    const size_t digitsStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const size_t digits = i - digitsStart;
    if (digits == 0 || (text[digitsStart] == '0' && (digits > 1 || digitsStart != numberStart))) return 0;
    const auto [end, ec] = std::from_chars(text.data() + numberStart, text.data() + i, code);
    if (ec != std::errc() || end != text.data() + i) return 0;  // more digits than an int holds
    if (i < text.size() && text[i] == '}') {
        plusOne = false;
        return i + 1 - pos;
    }
    if (text.substr(i, 3) == "+1}") {
        plusOne = true;
        return i + 3 - pos;
    }
    return 0;
}

// The smallest code above `after` that has a placeholder in text and a value in entries.
std::optional<int> nextCodeToFill(std::string_view text, const ParamValueMap::Map& entries, int64_t after) {
    std::optional<int> best;
    for (size_t pos = text.find('{'); pos != std::string_view::npos; pos = text.find('{', pos + 1)) {
        int code = 0;
        bool plusOne = false;
        if (parsePlaceholder(text, pos, code, plusOne) == 0) continue;
        if (code <= after || (best && code >= *best)) continue;
        if (entries.count(static_cast<ParamName>(code))) best = code;
    }
    return best;
}

// Every occurrence of `placeholder` replaced by `value`, left to right; inserted text is not
// searched again.
void replaceAllIn(std::string& text, std::string_view placeholder, std::string_view value) {
    size_t pos = text.find(placeholder);
    if (pos == std::string::npos) return;
    std::string result;
    result.reserve(text.size() + value.size());
    size_t from = 0;
    for (; pos != std::string::npos; pos = text.find(placeholder, from)) {
        result.append(text, from, pos - from);
        result.append(value);
        from = pos + placeholder.size();
    }
    result.append(text, from, std::string::npos);
    text.swap(result);
}

// The per-level work: this map's values for its own codes, in ascending code order, each code's
// {N} and then its {N+1}. A value holding the placeholder of a later code is filled when that code's
// turn comes; one of an earlier code is left for the levels above.
void substituteLevel(std::string& text, const ParamValueMap::Map& entries,
                     const TemplateValueFilter& filter) {
    int64_t done = INT64_MIN;
    while (std::optional<int> next = nextCodeToFill(text, entries, done)) {
        const int code = *next;
        done = code;
        const std::string& value = entries.find(static_cast<ParamName>(code))->second;
        const std::string number = std::to_string(code);
        const std::string plain = "{" + number + "}";
        if (filter)
            replaceAllIn(text, plain, filter(static_cast<ParamName>(code), value));
        else
            replaceAllIn(text, plain, value);
        const int64_t plusOne = static_cast<int64_t>(ParamValueMap::intFromText(value)) + 1;
        replaceAllIn(text, "{" + number + "+1}", std::to_string(plusOne));
    }
}

// "{p" loses its p at every opening brace, handing the parent-only placeholders one level up.
void dropParentMarks(std::string& text) {
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 'p' && i > 0 && text[i - 1] == '{') continue;
        text[out++] = text[i];
    }
    text.resize(out);
}

// The leading digits of text[pos...] as a section number; nullopt without a digit. A number too
// long for an int names no code any container holds: INT_MIN stands for it.
std::optional<int> readSectionNumber(const std::string& text, size_t pos, size_t& end) {
    end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == pos) return std::nullopt;
    int number = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, number);
    if (ec != std::errc() || ptr != text.data() + end) return INT_MIN;
    return number;
}

void expandSections(std::string& text, const Container& container) {
    size_t from = 0;
    for (;;) {
        const size_t open = text.find("[?", from);
        if (open == std::string::npos) return;
        const size_t close = text.find("?]", open);
        if (close == std::string::npos) return;
        size_t digitsEnd = 0;
        const std::optional<int> number = readSectionNumber(text, open + 2, digitsEnd);
        if (!number) {
            from = close;
            continue;
        }
        if (*number != INT_MIN && container.hasParam(static_cast<ParamName>(*number), true)) {
            text.erase(close, 2);
            text.erase(open, digitsEnd - open);
        } else {
            text.erase(open, close + 2 - open);
        }
    }
}

// "{l" n "}" or "{lx" n "}": n plus the length of the whole text, placeholder included.
void expandLength(std::string& text) {
    const size_t open = text.find("{l");
    if (open == std::string::npos) return;
    const size_t close = text.find('}', open + 2);
    if (close == std::string::npos) return;
    size_t numberStart = open + 2;
    const bool hex = numberStart < close && text[numberStart] == 'x';
    if (hex) ++numberStart;
    const int64_t n =
        ParamValueMap::intFromText(std::string_view(text).substr(numberStart, close - numberStart));
    const int64_t total = n + static_cast<int64_t>(text.size());
    std::string value;
    if (hex) {
        char buffer[16];
        // "%x" of an int: the 32-bit two's complement of a negative sum.
        const auto [end, ec] =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint32_t>(total), 16);
        value.assign(buffer, end);
    } else {
        value = std::to_string(total);
    }
    text.replace(open, close + 1 - open, value);
}

}  // namespace

std::string Container::expandTemplate(const Container* container, const std::string& templ,
                                      const TemplateValueFilter& filter) {
    return container ? container->substituteTemplate(templ, filter) : templ;
}

void Container::substituteTemplate(std::string& templ, std::string& out,
                                   const TemplateValueFilter& filter) const {
    if (hasParam(kRedirectBase, true) &&
        std::string_view(templ).substr(0, kSchemeHostPort.size()) == kSchemeHostPort)
        templ.replace(0, kSchemeHostPort.size(), kRedirectPlaceholder);
    expandSections(templ, *this);
    substituteWithParents(templ, out, filter);
    expandLength(out);
}

std::string Container::substituteTemplate(const std::string& templ, const TemplateValueFilter& filter) const {
    std::string work = templ;
    std::string out;
    substituteTemplate(work, out, filter);
    return out;
}

void Container::substituteWithParents(const std::string& templ, std::string& out,
                                      const TemplateValueFilter& filter) const {
    std::string text = templ;
    // One expansion takes one counter value, however many levels and occurrences use it.
    std::optional<uint32_t> counter;
    for (const Container* level = this; level; level = level->parent_) {
        substituteLevel(text, level->params_.entries(), filter);
        if (text.find(kCounterPlaceholder) != std::string::npos) {
            if (!counter) counter = gTemplateCounter.fetch_add(1, std::memory_order_relaxed) + 1;
            replaceAllIn(text, kCounterPlaceholder, std::to_string(*counter));
        }
        if (text.find(kCredentialsPlaceholder) != std::string::npos) {
            const std::string credentials = level->params_.get(UserName) + ":" + level->params_.get(Password);
            replaceAllIn(text, kCredentialsPlaceholder, String::base64Encode(credentials));
        }
        if (level->parent_) dropParentMarks(text);
    }
    out.swap(text);
}

}  // namespace QNLib
