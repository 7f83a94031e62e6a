// The core's text toolbox: splitting, numbers, URL parts, HTTP status lines and header ends,
// Base64, hexadecimal and percent-encoding, random texts and durations.
#include "QNLib/Container/QNString.h"

#include <Poco/URI.h>

#include <algorithm>
#include <array>
#include <boost/random/random_device.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cassert>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "QNLib/Util/Log.h"

namespace QNLib::String {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr int kNotBase64 = 100;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// base64Index by byte value, built once from the alphabet.
constexpr auto kBase64Indexes = [] {
    std::array<uint8_t, 256> indexes{};
    indexes.fill(kNotBase64);
    for (int i = 0; i < 65; ++i)
        indexes[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
    return indexes;
}();

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
// Not isdigit(): a byte of 128 or more is never a digit, whatever the locale.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string trimmed(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// atoi's reading of [pos, end): white space, a sign, digits. atoi itself is undefined beyond the
// range of int, and ports and statuses come from cameras, so the value saturates instead.
// Returns false when no digit follows the white space and the sign.
bool readInt(std::string_view text, int& value) {
    size_t pos = 0;
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos >= text.size() || !isDigit(text[pos])) return false;
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; pos < text.size() && isDigit(text[pos]); ++pos)
        magnitude = std::min(limit, magnitude * 10 + (text[pos] - '0'));
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

int base64Index(char c) {
    return kBase64Indexes[static_cast<unsigned char>(c)];
}

std::string base64Encode(const void* bytes, size_t length) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    std::string out((length + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= length; i += 3, o += 4) {
        const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        o[0] = kBase64Alphabet[b0 >> 2];
        o[1] = kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        o[2] = kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        o[3] = kBase64Alphabet[b2 & 63];
    }
    // The tail's last one or two characters stay "=".
    if (length - i == 2) {
        const unsigned b0 = in[i], b1 = in[i + 1];
        o[0] = kBase64Alphabet[b0 >> 2];
        o[1] = kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        o[2] = kBase64Alphabet[(b1 & 15) << 2];
    } else if (length - i == 1) {
        const unsigned b0 = in[i];
        o[0] = kBase64Alphabet[b0 >> 2];
        o[1] = kBase64Alphabet[(b0 & 3) << 4];
    }
    return out;
}

std::string base64Encode(const std::string& bytes) {
    return base64Encode(bytes.data(), bytes.size());
}

std::vector<uint8_t> base64Decode(const char* text) {
    std::vector<uint8_t> out;
    if (text == nullptr) return out;
    const size_t length = std::strlen(text);
    std::vector<uint8_t> sextets;
    sextets.reserve(length + 3);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t index = kBase64Indexes[static_cast<unsigned char>(text[i])];
        if (index != kNotBase64) sextets.push_back(index);
    }
    // Padding is judged from the raw text, so a line break after "==" means no padding.
    size_t drop = 0;
    if (length >= 1 && text[length - 1] == '=') drop = (length >= 2 && text[length - 2] == '=') ? 2 : 1;
    while (sextets.size() % 4 != 0) sextets.push_back(0);
    out.resize(sextets.size() / 4 * 3);
    for (size_t i = 0, o = 0; i < sextets.size(); i += 4, o += 3) {
        const unsigned s0 = sextets[i], s1 = sextets[i + 1], s2 = sextets[i + 2], s3 = sextets[i + 3];
        out[o] = static_cast<uint8_t>((s0 << 2) | (s1 >> 4));
        out[o + 1] = static_cast<uint8_t>((s1 << 4) | (s2 >> 2));
        out[o + 2] = static_cast<uint8_t>((s2 << 6) | s3);
    }
    out.resize(out.size() - std::min(drop, out.size()));
    return out;
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    return base64Decode(text.c_str());
}

std::string toHex(const void* bytes, int length) {
    std::string out;
    if (bytes == nullptr || length <= 0) return out;
    const auto* in = static_cast<const uint8_t*>(bytes);
    out.reserve(static_cast<size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        out += kHexDigits[in[i] >> 4];
        out += kHexDigits[in[i] & 15];
    }
    return out;
}

std::vector<std::string> split(const std::string& text, const char* separators) {
    if (separators == nullptr) separators = "";
    if (std::strlen(separators) != 1) logError(__FILE__, __LINE__, "expected 1 character", separators);
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t found = *separators ? text.find_first_of(separators, start) : std::string::npos;
        if (found == std::string::npos) break;
        fields.push_back(text.substr(start, found - start));
        start = found + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string replaceAll(const std::string& text, const char* search, const char* replacement) {
    if (search == nullptr || *search == '\0') return text;
    const std::string_view needle(search);
    const std::string_view with(replacement ? replacement : "");
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t found; (found = text.find(needle, start)) != std::string::npos;
         start = found + needle.size()) {
        out.append(text, start, found - start);
        out.append(with);
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::string formatIndexed(const std::string& format, const std::vector<std::string>& values) {
    std::string out = format;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string placeholder = "{" + std::to_string(i) + "}";
        out = replaceAll(out, placeholder.c_str(), values[i].c_str());
    }
    return out;
}

std::string fromInt(int value) {
    return std::to_string(value);
}

std::string fromDouble(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return std::signbit(value) ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", 17, value);
    return text;
}

int toInt(const std::string& text) {
    int value = 0;
    readInt(std::string_view(text.c_str()), value);
    return value;
}

bool isNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

bool containsWhitespace(const std::string& text) {
    return std::any_of(text.begin(), text.end(), isSpace);
}

std::string findByPrefix(const std::string& prefix, const std::vector<std::string>& texts) {
    for (const auto& text : texts)
        if (text.compare(0, prefix.size(), prefix) == 0) return text;
    return {};
}

std::string takeLine(const char* begin, const char* end) {
    if (begin == nullptr || end <= begin) return {};
    for (const char* p = begin; p < end; ++p)
        if (*p == '\0' || *p == '\n' || *p == '\r') return std::string(begin, p);
    return {};
}

int findLine(const char* buffer, size_t length, const char*& lineStart, const char*& lineEnd) {
    if (buffer == nullptr) return -1;
    size_t pos = 0;
    while (pos < length && isSpace(buffer[pos])) ++pos;
    if (pos == length) return -1;
    lineStart = buffer + pos;
    for (; pos < length; ++pos) {
        if (buffer[pos] == '\r' || buffer[pos] == '\n') {
            lineEnd = buffer + pos;
            return 0;
        }
    }
    return -2;
}

const char* findHeaderEnd(const char* buffer, size_t length, const char** bodyStart) {
    if (buffer == nullptr) return nullptr;
    constexpr char CR = '\r';
    constexpr char LF = '\n';
    // Each form counts only when every byte it looks at has arrived, so a block cut after
    // CR LF CR is not taken for one ending in CR LF CR and a body byte.
    const auto have = [length](size_t k, size_t count) { return length - k >= count; };
    for (size_t k = 0; k < length; ++k) {
        const char c = buffer[k];
        if (c == '\0') return nullptr;
        size_t body = 0;
        if (c == LF && have(k, 2)) {
            if (buffer[k + 1] == LF) {
                body = k + 2;
            } else if (buffer[k + 1] == CR && have(k, 3)) {
                body = buffer[k + 2] == LF ? k + 3 : k + 2;
            }
        } else if (c == CR && have(k, 3)) {
            if (buffer[k + 1] == LF) {
                if (buffer[k + 2] == LF) {
                    body = k + 3;
                } else if (buffer[k + 2] == CR && have(k, 4)) {
                    body = buffer[k + 3] == LF ? k + 4 : k + 3;
                }
            } else if (buffer[k + 1] == CR) {
                body = buffer[k + 2] == LF ? k + 3 : k + 2;
            }
        }
        if (body != 0) {
            if (bodyStart) *bodyStart = buffer + body;
            return buffer + k;
        }
    }
    return nullptr;
}

const char* findHeaderEndInRange(const char* begin, const char* end, const char** bodyStart) {
    if (begin == nullptr || end <= begin) return nullptr;
    return findHeaderEnd(begin, static_cast<size_t>(end - begin), bodyStart);
}

int splitUrl(const std::string& url, std::string& scheme, std::string& host, std::string& path, int& port,
             int defaultPort) {
    std::string_view rest(url);
    const size_t schemeEnd = url.size() > 2 ? url.find("://") : std::string::npos;
    if (schemeEnd != std::string::npos) {
        scheme = url.substr(0, schemeEnd);
        rest.remove_prefix(schemeEnd + 3);
    } else {
        scheme = "http";
    }
    // The authority ends at the first "/", "?" or "#" (RFC 3986), so an "@" or ":" in the path
    // or query cannot move the host or the port. Credentials up to the last "@" are dropped.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    path = std::string(rest.substr(authority.size()));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = std::string(authority.substr(0, colon));
        port = 0;
        readInt(authority.substr(colon + 1), port);
        return 0;
    }
    port = defaultPort;
    if (authority.empty()) return -1;
    host = std::string(authority);
    return 0;
}

std::string makeUrl(const std::string& scheme, const std::string& host, int port) {
    return scheme + "://" + host + ":" + std::to_string(port);
}

int splitPair(const std::string& text, char separator, std::string& first, std::string& second) {
    const size_t p = text.find(separator);
    if (p == std::string::npos) return -1;
    const std::string_view view(text);
    if (p > 0) first = trimmed(view.substr(0, p));
    if (p + 1 < text.size()) second = trimmed(view.substr(p + 1));
    return 0;
}

int parseHttpStatus(const std::vector<std::string>& lines, int& status) {
    if (lines.empty()) return -1;
    return parseHttpStatusLine(lines.front(), status);
}

int parseHttpStatusLine(const std::string& line, int& status) {
    if (line.size() < 10) return -1;
    if (line.compare(0, 7, "HTTP/1.") != 0) return -2;
    // The minor version digit at index 7 is not examined; scanf would stop at a NUL.
    if (!readInt(std::string_view(line.c_str() + 8), status)) return -3;
    return 0;
}

bool isAuthError(int status) {
    return status == 401 || status == 403 || status == 405;
}

std::string formatDuration(int seconds, DurationStyle style) {
    if (seconds < 0) return {};
    const bool isShort = style == DurationStyle::Short;
    const char* day = isShort ? "d" : " day(s)";
    const char* hour = isShort ? "h" : " hour(s)";
    const char* minute = isShort ? "m" : " minute(s)";
    const char* second = isShort ? "s" : " second(s)";
    const auto two = [](int a, const char* unitA, int b, const char* unitB) {
        return std::to_string(a) + unitA + " " + std::to_string(b) + unitB;
    };
    if (seconds >= 86400) return two(seconds / 86400, day, (seconds / 3600) % 24, hour);
    if (seconds >= 3600) return two(seconds / 3600, hour, (seconds / 60) % 60, minute);
    if (seconds >= 60) return two(seconds / 60, minute, seconds % 60, second);
    return std::to_string(seconds) + second;
}

std::string generateUuid() {
    // One generator per thread, seeded once from the system's random device: seeding reads
    // /dev/urandom and costs far more than the UUID itself, and every new container takes one.
    thread_local boost::uuids::random_generator_mt19937 generator;
    return boost::uuids::to_string(generator());
}

std::string randomString(size_t count, const std::string& alphabet) {
    assert(!alphabet.empty() && "alphabet must not be empty");
    if (alphabet.empty()) return {};
    boost::random::random_device device;
    boost::random::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out += alphabet[pick(device)];
    return out;
}

std::string urlEncode(const std::string& text, const std::string& reserved) {
    // This POCO also encodes these characters on its own; they stay as they are unless the
    // caller reserves them, so "," in a camera's query and "[" "]" around an IPv6 host survive.
    static constexpr std::string_view kKeptUnlessReserved = "!$'()*,[]";
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        const bool keep = i < text.size() && kKeptUnlessReserved.find(text[i]) != std::string_view::npos &&
                          reserved.find(text[i]) == std::string::npos;
        if (!keep && i < text.size()) continue;
        Poco::URI::encode(text.substr(start, i - start), reserved, out);
        if (keep) out += text[i];
        start = i + 1;
    }
    return out;
}

std::string urlDecode(const std::string& text) {
    std::string out;
    Poco::URI::decode(text, out, false);
    return out;
}

}  // namespace QNLib::String

namespace QNLib {

const uint8_t* memSearch(const uint8_t* buffer, int length, const uint8_t* pattern, int patternLength) {
    if (buffer == nullptr || pattern == nullptr || length < 0 || patternLength <= 0 || patternLength > length)
        return nullptr;
    const uint8_t* end = buffer + length;
    const uint8_t* found = std::search(buffer, end, pattern, pattern + patternLength);
    return found == end ? nullptr : found;
}

const char* memSearch(const char* buffer, int length, const char* pattern, int patternLength) {
    return reinterpret_cast<const char*>(memSearch(reinterpret_cast<const uint8_t*>(buffer), length,
                                                   reinterpret_cast<const uint8_t*>(pattern), patternLength));
}

}  // namespace QNLib
