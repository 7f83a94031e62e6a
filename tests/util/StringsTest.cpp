// The string utilities: Base64, splits, URL parts, header ends and lines, status lines, numbers,
// durations, percent-encoding, random texts and memSearch; the protocol readers' ASCII helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Strings.h"

namespace S = QNLib::String;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// An exact-size heap copy, so that AddressSanitizer reports a read past the given length.
std::vector<char> exactCopy(const std::string& text) {
    return {text.begin(), text.end()};
}

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace

// RFC 4648 section 10 vectors, plus bytes that use the last digits of the alphabet.
TEST(Base64, EncodesAndDecodesStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                      {"f", "Zg=="},
                                                                      {"fo", "Zm8="},
                                                                      {"foo", "Zm9v"},
                                                                      {"foob", "Zm9vYg=="},
                                                                      {"fooba", "Zm9vYmE="},
                                                                      {"foobar", "Zm9vYmFy"},
                                                                      {"\xfb\xff\xbf", "+/+/"},
                                                                      {std::string("\0\0", 2), "AAA="}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(S::base64Encode(plain), encoded) << encoded;
        EXPECT_EQ(S::base64Encode(plain.data(), plain.size()), encoded) << encoded;
        EXPECT_EQ(S::base64Decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, DecodesLeniently) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},       // a line break between groups is skipped
        {"Zm9vYg==\n", "foob\x10@"},      // padding judged from the raw end: none here
        {"TWE=\n", "Ma@"},                // the "=" then counts as sextet 64
        {"TWE", std::string("Ma\0", 3)},  // a missing tail decodes to whole groups
        {"Zm-9_v", "foo"},                // "-" and "_" are not digits of this alphabet
        {"=", std::string("\0\0", 2)},
        {"\n\t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(S::base64Decode(c.text), bytesOf(c.bytes)) << c.text;
    EXPECT_TRUE(S::base64Decode(static_cast<const char*>(nullptr)).empty());
}

TEST(Base64, IndexOfCharacters) {
    const std::pair<char, int> cases[] = {{'A', 0},  {'a', 26},  {'0', 52},   {'+', 62},    {'/', 63},
                                          {'=', 64}, {'-', 100}, {'\0', 100}, {'\xC1', 100}};
    for (const auto& [c, index] : cases) EXPECT_EQ(S::base64Index(c), index) << int(c);
}

TEST(Hex, UpperCaseHighNibbleFirst) {
    const uint8_t bytes[] = {0x00, 0x0F, 0xAB, 0xFF};
    EXPECT_EQ(S::toHex(bytes, 4), "000FABFF");
    EXPECT_EQ(S::toHex(bytes, 0), "");
    EXPECT_EQ(S::toHex(bytes, -1), "");
}

TEST(Split, KeepsEmptyFields) {
    struct Case {
        std::string text;
        const char* separators;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"", ",", {""}},
        {",a,", ",", {"", "a", ""}},
        {"abc", ",", {"abc"}},
        {"a b,c", ", ", {"a", "b", "c"}},  // logged, still split at each character
        {"a,b", "", {"a,b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(S::split(c.text, c.separators), c.fields) << c.text;
}

TEST(Split, LinesDropBlankLines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(S::splitLines("one\r\n\r\ntwo"), (Lines{"one", "two"}));
    EXPECT_EQ(S::splitLines("a\rb\nc\r\n"), (Lines{"a", "b", "c"}));
    EXPECT_EQ(S::splitLines("\r\n\n"), Lines{});
    EXPECT_EQ(S::splitLines(""), Lines{});
}

struct UrlCase {
    const char* name;
    std::string url;
    int result;
    std::string scheme, host;
    int port;
    std::string path;
};
class SplitUrlCases : public testing::TestWithParam<UrlCase> {};

TEST_P(SplitUrlCases, GivesParts) {
    const auto& c = GetParam();
    std::string scheme = "old", host = "old", path = "old";
    int port = -7;
    EXPECT_EQ(S::splitUrl(c.url, scheme, host, path, port, 80), c.result);
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SplitUrlCases,
    testing::Values(
        UrlCase{"CredentialsPortPath", "rtsp://admin:secret@cam:554/live", 0, "rtsp", "cam", 554, "/live"},
        UrlCase{"BareHost", "cam", 0, "http", "cam", 80, ""},
        UrlCase{"NoSchemeWithPort", "cam:81/x", 0, "http", "cam", 81, "/x"},
        UrlCase{"EmptyScheme", "://cam/x", 0, "", "cam", 80, "/x"},
        UrlCase{"EmptyHostNoPort", "http:///snap", -1, "http", "old", 80, "/snap"},
        UrlCase{"EmptyUrl", "", -1, "http", "old", 80, ""},
        UrlCase{"OnlyPort", "http://:80", 0, "http", "", 80, ""},
        UrlCase{"ColonInQuery", "http://cam/snap?t=12:30", 0, "http", "cam", 80, "/snap?t=12:30"},
        UrlCase{"AtInQuery", "http://cam/q?mail=a@b.c", 0, "http", "cam", 80, "/q?mail=a@b.c"},
        UrlCase{"AtAndColonInPath", "http://u:p@cam:8080/a@b:9/c", 0, "http", "cam", 8080, "/a@b:9/c"},
        UrlCase{"QueryAfterHost", "http://cam?x=1:2", 0, "http", "cam", 80, "?x=1:2"},
        UrlCase{"FragmentAfterPort", "http://cam:81#a@b", 0, "http", "cam", 81, "#a@b"},
        UrlCase{"UserWithoutPassword", "http://user@cam/", 0, "http", "cam", 80, "/"},
        UrlCase{"TwoAts", "http://a@b@cam:82", 0, "http", "cam", 82, ""},
        UrlCase{"CredentialsNoScheme", "u:p@cam", 0, "http", "cam", 80, ""},
        UrlCase{"PortWithJunk", "http://cam:80x/p", 0, "http", "cam", 80, "/p"},
        UrlCase{"PortNotANumber", "http://cam:/p", 0, "http", "cam", 0, "/p"},
        UrlCase{"PortBeyondInt", "http://cam:99999999999/p", 0, "http", "cam", INT_MAX, "/p"}),
    caseName<UrlCase>);

TEST(Url, MakeUrl) {
    EXPECT_EQ(S::makeUrl("rtsp", "10.0.0.2", 554), "rtsp://10.0.0.2:554");
}

TEST(SplitPair, TrimsBothPartsAndKeepsUnsetOnes) {
    struct Case {
        std::string text;
        int result;
        std::string first, second;
    };
    const Case cases[] = {
        {"  key \t=  value ", 0, "key", "value"},
        {"a=b=c", 0, "a", "b=c"},
        {"=value", 0, "old", "value"},  // nothing before the separator: first is left alone
        {"key=", 0, "key", "old"},      // nothing after it: second is left alone
        {" = ", 0, "", ""},
        {"novalue", -1, "old", "old"},
        {"", -1, "old", "old"},
    };
    for (const auto& c : cases) {
        std::string first = "old", second = "old";
        EXPECT_EQ(S::splitPair(c.text, '=', first, second), c.result) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(second, c.second) << c.text;
    }
}

TEST(HttpStatus, ParsesStatusLines) {
    struct Case {
        std::string line;
        int result;
        int status;
    };
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", 0, 404},
        {"HTTP/1.0   200", 0, 200},
        {"HTTP/1.x 401 ", 0, 401},  // the minor version is not examined
        {"HTTP/1.1 99999999999 X", 0, INT_MAX},
        {"HTTP/2 200 OK", -2, -1},
        {"RTSP/1.0 200 OK", -2, -1},
        {"HTTP/1.1", -1, -1},
        {"HTTP/1.1 A", -3, -1},
        {std::string("HTTP/1.1 \0 200", 14), -3, -1},
    };
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_EQ(S::parseHttpStatusLine(c.line, status), c.result) << c.line;
        EXPECT_EQ(status, c.status) << c.line;
    }
    int status = -1;
    EXPECT_EQ(S::parseHttpStatus({}, status), -1);
    EXPECT_EQ(S::parseHttpStatus({"HTTP/1.1 403 Forbidden", "Server: x"}, status), 0);
    EXPECT_EQ(status, 403);
}

TEST(HttpStatus, AuthErrors) {
    for (int status : {401, 403, 405}) EXPECT_TRUE(S::isAuthError(status)) << status;
    for (int status : {200, 400, 404, 407, 500}) EXPECT_FALSE(S::isAuthError(status)) << status;
}

struct HeaderEndCase {
    const char* name;
    std::string bytes;
    int end;  // -1: none
    int body;
};
class HeaderEndCases : public testing::TestWithParam<HeaderEndCase> {};

TEST_P(HeaderEndCases, FindsBlankLineWithinLength) {
    const auto& c = GetParam();
    const auto buffer = exactCopy(c.bytes);
    const char* body = nullptr;
    const char* end = S::findHeaderEnd(buffer.data(), buffer.size(), &body);
    if (c.end < 0) {
        EXPECT_EQ(end, nullptr);
        EXPECT_EQ(body, nullptr);
        return;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - buffer.data(), c.end);
    EXPECT_EQ(body - buffer.data(), c.body);
    EXPECT_EQ(S::findHeaderEnd(buffer.data(), buffer.size()), end);
    EXPECT_EQ(S::findHeaderEndInRange(buffer.data(), buffer.data() + buffer.size()), end);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, HeaderEndCases,
    testing::Values(
        HeaderEndCase{"CrLfCrLf", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 21, 25},
        HeaderEndCase{"LfLf", "H: v\n\nb", 4, 6}, HeaderEndCase{"LfCrLf", "H\n\r\nb", 1, 4},
        HeaderEndCase{"LfCrOther", "H\n\rb", 1, 3}, HeaderEndCase{"CrLfLf", "H\r\n\nb", 1, 4},
        HeaderEndCase{"CrLfCrOther", "H\r\n\rb", 1, 4}, HeaderEndCase{"CrCrLf", "H\r\r\nb", 1, 4},
        HeaderEndCase{"CrCrOther", "H\r\rb", 1, 3}, HeaderEndCase{"TerminatorAtEnd", "H\r\n\r\n", 1, 5},
        HeaderEndCase{"CutAfterCrLfCr", "H\r\n\r", -1, 0}, HeaderEndCase{"CutAfterLfCr", "H\n\r", -1, 0},
        HeaderEndCase{"CutAfterCrCr", "H\r\r", -1, 0},
        HeaderEndCase{"NulFirst", std::string("H\0\r\n\r\n", 6), -1, 0},
        HeaderEndCase{"NoBlankLine", "A: b\r\nC: d\r\n", -1, 0}, HeaderEndCase{"Empty", "", -1, 0}),
    caseName<HeaderEndCase>);

TEST(HeaderEnd, StopsAtGivenLength) {
    const std::string reply = "A: b\r\n\r\nbody";
    EXPECT_EQ(S::findHeaderEnd(reply.data(), 7), nullptr);  // the final LF has not arrived
    EXPECT_EQ(S::findHeaderEndInRange(reply.data(), reply.data() + 7), nullptr);
    EXPECT_EQ(S::findHeaderEnd(nullptr, 10), nullptr);
}

TEST(Lines, FindLineSkipsLeadingWhiteSpace) {
    struct Case {
        std::string bytes;
        int result;
        int start, end;  // -1: not set
    };
    const Case cases[] = {
        {"\r\n  GET / RTSP/1.0\r\n", 0, 4, 18},
        {"line\nnext", 0, 0, 4},
        {" \t\r\n ", -1, -1, -1},
        {"", -1, -1, -1},
        {"  partial", -2, 2, -1},
    };
    for (const auto& c : cases) {
        const auto buffer = exactCopy(c.bytes);
        const char* start = nullptr;
        const char* end = nullptr;
        EXPECT_EQ(S::findLine(buffer.data(), buffer.size(), start, end), c.result) << c.bytes;
        EXPECT_EQ(start ? start - buffer.data() : -1, c.start) << c.bytes;
        EXPECT_EQ(end ? end - buffer.data() : -1, c.end) << c.bytes;
    }
}

TEST(Lines, TakeLineNeedsATerminator) {
    const std::pair<std::string, std::string> cases[] = {{"abc\r\ndef", "abc"},
                                                         {"abc\ndef", "abc"},
                                                         {std::string("a\0b\n", 4), "a"},
                                                         {"\r\n", ""},
                                                         {"abc", ""}};
    for (const auto& [bytes, line] : cases) {
        const auto buffer = exactCopy(bytes);
        EXPECT_EQ(S::takeLine(buffer.data(), buffer.data() + buffer.size()), line) << bytes;
    }
}

TEST(Duration, FormatsAtMostTwoUnits) {
    struct Case {
        int seconds;
        std::string longForm, shortForm;
    };
    const Case cases[] = {
        {-1, "", ""},
        {0, "0 second(s)", "0s"},
        {59, "59 second(s)", "59s"},
        {60, "1 minute(s) 0 second(s)", "1m 0s"},
        {3599, "59 minute(s) 59 second(s)", "59m 59s"},
        {3725, "1 hour(s) 2 minute(s)", "1h 2m"},
        {86400, "1 day(s) 0 hour(s)", "1d 0h"},
        {90061, "1 day(s) 1 hour(s)", "1d 1h"},
        {INT_MAX, "24855 day(s) 3 hour(s)", "24855d 3h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S::formatDuration(c.seconds, S::DurationStyle::Long), c.longForm) << c.seconds;
        EXPECT_EQ(S::formatDuration(c.seconds, S::DurationStyle::Short), c.shortForm) << c.seconds;
    }
}

TEST(Numbers, TextToNumberAndBack) {
    EXPECT_EQ(S::fromInt(-42), "-42");
    EXPECT_EQ(S::fromInt(INT_MIN), "-2147483648");
    const std::pair<double, std::string> doubles[] = {
        {1.0, "1"},
        {0.1, "0.10000000000000001"},
        {-2.5e-300, "-2.5e-300"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : doubles) EXPECT_EQ(S::fromDouble(value), text) << text;
    const std::pair<std::string, int> ints[] = {{" \t-12x", -12},
                                                {"+7", 7},
                                                {"abc", 0},
                                                {"", 0},
                                                {"99999999999", INT_MAX},
                                                {"-99999999999", INT_MIN},
                                                {std::string("1\0"
                                                             "2",
                                                             3),
                                                 1}};
    for (const auto& [text, value] : ints) EXPECT_EQ(S::toInt(text), value) << text;
}

TEST(Numbers, ClassifiesBytes) {
    for (const char* text : {"0", "0123456789"}) EXPECT_TRUE(S::isNumber(text)) << text;
    for (const char* text : {"", "12a", "-1", " 1", "\xB2"}) EXPECT_FALSE(S::isNumber(text)) << text;
    for (const char* text : {"a b", "a\tb", "\n", "\v"}) EXPECT_TRUE(S::containsWhitespace(text)) << text;
    for (const char* text : {"", "ab", "\xA0"}) EXPECT_FALSE(S::containsWhitespace(text)) << text;
}

TEST(Texts, ReplaceAllAndFormatIndexed) {
    EXPECT_EQ(S::replaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(S::replaceAll("a.b.c", ".", ".."), "a..b..c");  // replacements are not scanned again
    EXPECT_EQ(S::replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(S::formatIndexed("{0}-{1}-{0}", {"a", "b"}), "a-b-a");
    // A value holding a later placeholder is replaced in the later pass.
    EXPECT_EQ(S::formatIndexed("{0}/{1}", {"{1}", "x"}), "x/x");
    EXPECT_EQ(S::formatIndexed("{2}", {"a"}), "{2}");
}

TEST(Texts, FindByPrefix) {
    const std::vector<std::string> texts = {"Server: x", "Content-Type: a", "Content-Length: 3"};
    EXPECT_EQ(S::findByPrefix("Content-", texts), "Content-Type: a");
    EXPECT_EQ(S::findByPrefix("", texts), "Server: x");
    EXPECT_EQ(S::findByPrefix("Date", texts), "");
    EXPECT_EQ(S::findByPrefix("", {}), "");
}

TEST(UrlEncoding, EncodesUnsafeAndReservedBytes) {
    struct Case {
        std::string text, reserved, encoded;
    };
    const Case cases[] = {
        {"a b%", "", "a%20b%25"},
        {"<>{}|\\\"^`", "", "%3C%3E%7B%7D%7C%5C%22%5E%60"},
        {std::string("\x00\x1f\x7f\x80\xff", 5), "", "%00%1F%7F%80%FF"},
        {"/cgi?res=1,2&x=[a]!*'()$~", "", "/cgi?res=1,2&x=[a]!*'()$~"},
        {"http://u@h/p#f?a=1+2", "", "http://u@h/p#f?a=1+2"},
        {"http://u@h/p#f?a=1+2", "@#+", "http://u%40h/p%23f?a=1%2B2"},
        {"a,b", ",", "a%2Cb"},
    };
    for (const auto& c : cases) EXPECT_EQ(S::urlEncode(c.text, c.reserved), c.encoded) << c.text;
}

TEST(UrlEncoding, DecodesAndRoundTrips) {
    EXPECT_EQ(S::urlDecode("a+b%41%2f"), "a+bA/");
    for (const char* bad : {"%zz", "a%4", "%"}) EXPECT_THROW(S::urlDecode(bad), std::exception) << bad;
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(S::urlDecode(S::urlEncode(all, "@#+")), all);
}

TEST(Random, UuidIsVersion4Text) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string uuid = S::generateUuid();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(Random, StringDrawsFromWholeAlphabet) {
    const std::string alphabet = "abc";
    const std::string text = S::randomString(600, alphabet);
    ASSERT_EQ(text.size(), 600u);
    EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos);
    for (char c : alphabet) EXPECT_NE(text.find(c), std::string::npos) << c;  // misses one: p < 1e-100
    EXPECT_EQ(S::randomString(0, alphabet), "");
}

TEST(MemSearch, FindsFirstOccurrenceWithinLength) {
    const char bytes[] =
        "xx\x00\x00\x00\x01"
        "abc\x00\x00\x00\x01";
    const std::string data(bytes, sizeof bytes - 1);
    const auto* buffer = reinterpret_cast<const uint8_t*>(data.data());
    const int length = static_cast<int>(data.size());
    const uint8_t startCode[] = {0, 0, 0, 1};
    struct Case {
        const char* name;
        const uint8_t* buffer;
        int length;
        const uint8_t* pattern;
        int patternLength;
        int offset;  // -1: null
    };
    const Case cases[] = {
        {"First", buffer, length, startCode, 4, 2},
        {"AfterOffset", buffer + 3, length - 3, startCode, 4, 6},
        {"AtStart", buffer + 2, length - 2, startCode, 4, 0},
        {"PatternCutByLength", buffer, 5, startCode, 4, -1},
        {"Absent", buffer, 2, startCode, 1, -1},
        {"PatternLongerThanBuffer", buffer, 3, startCode, 4, -1},
        {"NullBuffer", nullptr, 4, startCode, 4, -1},
        {"NullPattern", buffer, length, nullptr, 4, -1},
        {"NegativeLength", buffer, -1, startCode, 4, -1},
        {"EmptyPattern", buffer, length, startCode, 0, -1},
    };
    for (const auto& c : cases) {
        const uint8_t* found = QNLib::memSearch(c.buffer, c.length, c.pattern, c.patternLength);
        EXPECT_EQ(found ? found - c.buffer : -1, c.offset) << c.name;
    }
    const char* text = "multipart --myboundary\r\n";
    EXPECT_EQ(QNLib::memSearch(text, 24, "--my", 4), text + 10);
}

// The protocol readers' ASCII helpers: case, white space, a case-blind order for header names,
// hexadecimal digits and bounded decimal numbers.
namespace {

TEST(ProtocolText, CaseAndWhiteSpace) {
    EXPECT_EQ(QNLib::Util::lower("Content-LENGTH \xc3\x89"), "content-length \xc3\x89");
    EXPECT_EQ(QNLib::Util::trim(" \t\r\n x y \v\f"), "x y");
    EXPECT_EQ(QNLib::Util::trim(" \t "), "");
    EXPECT_TRUE(QNLib::Util::equalsIgnoringCase("Transfer-Encoding", "transfer-ENCODING"));
    EXPECT_FALSE(QNLib::Util::equalsIgnoringCase("Host", "Host "));
    EXPECT_TRUE(QNLib::Util::startsWithIgnoringCase("Basic abc", "BASIC"));
    EXPECT_FALSE(QNLib::Util::startsWithIgnoringCase("Bas", "Basic"));
    std::map<std::string, int, QNLib::Util::LessIgnoringCase> names{{"Host", 1}, {"CSeq", 2}};
    names["host"] = 3;
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at("HOST"), 3);
    EXPECT_EQ(names.begin()->first, "CSeq") << "c before h, whatever the case";
    for (const auto& [c, value] : std::vector<std::pair<char, int>>{{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'%', -1}})
        EXPECT_EQ(QNLib::Util::hexDigitValue(c), value) << c;
}

TEST(ProtocolText, BoundedDecimals) {
    struct Case {
        const char* text;
        uint64_t max;
        bool read;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", 10, true, 0},          {"0010", 10, true, 10},   {"11", 10, false, 0},
        {"", 10, false, 0},          {"+1", 10, false, 0},     {"-1", 10, false, 0},
        {"1 ", 10, false, 0},        {"1x", 10, false, 0},     {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0},        {"99999999999999999999999", UINT64_MAX, false, 0},
        {"5", 3, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t out = 7;
        EXPECT_EQ(QNLib::Util::readDecimal(c.text, c.max, out), c.read) << c.text;
        EXPECT_EQ(out, c.read ? c.value : 7u) << c.text;
    }
}

}  // namespace
