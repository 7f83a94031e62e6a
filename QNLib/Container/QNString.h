// The core's text toolbox: splitting and joining, numbers to text and back, URL parts, HTTP
// status lines and header ends, Base64, hexadecimal and percent-encoding, random texts and
// durations for display. Texts are byte strings; no character set is assumed. Every function is
// stateless and may run on any thread; only split() logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QNLib::String {

// Position of c in "A-Za-z0-9+/=" (0 to 63, 64 for "="); 100 when c is not a Base64 character.
int base64Index(char c);

// Standard Base64 (RFC 4648 alphabet) with "=" padding: 4 * ceil(length / 3) characters.
std::string base64Encode(const void* bytes, size_t length);
std::string base64Encode(const std::string& bytes);

// Lenient decoding up to the first NUL: characters outside the alphabet (line breaks, "-", "_")
// are skipped, a missing tail is filled with zero sextets, and one or two bytes are dropped from
// the end when the text ends in "=" or "==". Never fails; any bytes give some result.
std::vector<uint8_t> base64Decode(const char* text);
std::vector<uint8_t> base64Decode(const std::string& text);

// Two upper-case hexadecimal digits per byte, high nibble first; a length of 0 or less gives "".
std::string toHex(const void* bytes, int length);

// Splits at every occurrence of any separator character, keeping empty fields: "a,,b" gives
// "a", "", "b" and "" gives one empty field. A separator text that is not exactly one character
// long is logged and still used character by character.
std::vector<std::string> split(const std::string& text, const char* separators);

// The non-empty lines of text; CR LF, LF and CR all end a line.
std::vector<std::string> splitLines(const std::string& text);

// Every non-overlapping occurrence of search replaced, left to right; an empty search changes
// nothing.
std::string replaceAll(const std::string& text, const char* search, const char* replacement);

// Replaces "{0}" with values[0], then "{1}" with values[1] in the result, and so on.
std::string formatIndexed(const std::string& format, const std::vector<std::string>& values);

std::string fromInt(int value);
// printf's "%.*g" with 17 significant digits; "nan", "inf", "-nan", "-inf" for the special values.
std::string fromDouble(double value);
// Reads text as atoi does (leading white space, a sign, digits); a value beyond the range of int
// gives INT_MAX or INT_MIN.
int toInt(const std::string& text);
// True when text is not empty and every byte is a decimal digit.
bool isNumber(const std::string& text);
bool containsWhitespace(const std::string& text);

// The first text that begins with prefix (an empty prefix matches the first); "" when none does.
std::string findByPrefix(const std::string& prefix, const std::vector<std::string>& texts);

// The bytes of [begin, end) before the first NUL, LF or CR; "" when the range holds none of them.
std::string takeLine(const char* begin, const char* end);

// Skips leading white space of buffer[0, length) and sets lineStart there and lineEnd at the next
// CR or LF. Returns 0 with both set; -1 when the buffer holds only white space (neither set); -2
// when no CR or LF follows (only lineStart set). Never reads past length.
int findLine(const char* buffer, size_t length, const char*& lineStart, const char*& lineEnd);

// The first byte of the blank line that ends an HTTP header block in buffer[0, length) (LF LF,
// CR LF CR LF and their mixed forms), or null when there is none yet or a NUL comes first. When
// bodyStart is given it receives the first byte after the blank line. Never reads past length.
const char* findHeaderEnd(const char* buffer, size_t length, const char** bodyStart = nullptr);
const char* findHeaderEndInRange(const char* begin, const char* end, const char** bodyStart = nullptr);

// Splits "scheme://user:password@host:port/path?query" into its parts. Without "://" the scheme
// is "http"; without a port the port is defaultPort. The credentials are dropped. The authority
// ends at the first "/", "?" or "#", so a "@" or ":" in the path or query never changes the host
// or port; the path is everything after the authority. Returns 0, or -1 when there is no port and
// the host is empty (host then keeps its earlier contents); with a port an empty host gives 0.
int splitUrl(const std::string& url, std::string& scheme, std::string& host, std::string& path, int& port,
             int defaultPort);

// scheme + "://" + host + ":" + port.
std::string makeUrl(const std::string& scheme, const std::string& host, int port);

// Splits text at the first separator, trimming white space around both parts. Returns 0, or -1
// when the separator does not occur. When the separator is the first (last) character, first
// (second) keeps its earlier contents.
int splitPair(const std::string& text, char separator, std::string& first, std::string& second);

// The status of lines[0]; -1 when lines is empty, otherwise as parseHttpStatusLine.
int parseHttpStatus(const std::vector<std::string>& lines, int& status);
// Reads the status of "HTTP/1.x NNN ...". Returns 0; -1 when the line is shorter than 10
// characters; -2 when it does not begin with "HTTP/1."; -3 when no number follows the version.
int parseHttpStatusLine(const std::string& line, int& status);
// True for 401, 403 and 405: the statuses after which a request is retried with credentials.
bool isAuthError(int status);

enum class DurationStyle { Long, Short };
// At most two numbers with units: "1 day(s) 1 hour(s)" or "1d 1h", "59 second(s)" or "59s".
// A negative duration gives "".
std::string formatDuration(int seconds, DurationStyle style);

// A random version-4 UUID in 36 lower-case characters. Throws when the system's random device
// cannot be read.
std::string generateUuid();
// count characters drawn uniformly from alphabet, which must not be empty. Throws when the
// system's random device cannot be read.
std::string randomString(size_t count, const std::string& alphabet);

// Percent-encodes control bytes, the blank, bytes of 127 and above, the characters %<>{}|\"^`
// and every character of reserved ("@#+" for whole request URLs).
std::string urlEncode(const std::string& text, const std::string& reserved = "");
// Percent-decodes text ("+" stays "+"). Throws Poco::SyntaxException (a std::exception) when a
// "%" is not followed by two hexadecimal digits.
std::string urlDecode(const std::string& text);

}  // namespace QNLib::String

namespace QNLib {

// The first occurrence of pattern[0, patternLength) within buffer[0, length), or null when it is
// absent, a pointer is null, length is negative or patternLength is not positive.
const uint8_t* memSearch(const uint8_t* buffer, int length, const uint8_t* pattern, int patternLength);
const char* memSearch(const char* buffer, int length, const char* pattern, int patternLength);

}  // namespace QNLib
