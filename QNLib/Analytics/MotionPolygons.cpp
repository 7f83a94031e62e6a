// Reading and writing the motion-area JSON. The reader is a small scanner of its own rather than
// a tree parser: it must keep the polygons read before a fault, and a tree parser gives all or
// nothing.
#include "QNLib/Analytics/MotionPolygons.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "QNLib/Util/JsonNesting.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Analytics {

namespace {

// strchr also finds the terminating zero of its set, so a zero byte in the text would count as a
// number character without the first test. The set only gathers a token: "1-2" passes here whole
// and is refused later by from_chars stopping after the 1.
bool isNumberChar(char c) {
    return c != '\0' && std::strchr("+-.0123456789eE", c) != nullptr;
}

// A single forward pass over the text with one cursor, pos_. Each reading method leaves the cursor
// just past what it consumed, or returns false after fail has logged; callers hand that false
// straight up without logging again, which keeps it to one log line per text. The text's bytes and
// the output list must outlive the reader, which holds only a view and a reference.
class PolygonReader {
public:
    PolygonReader(std::string_view text, Polygons& out) : text_(text), out_(out) {}

    // Reads the whole text; false after logging the first fault.
    bool read() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a UTF-8 byte-order mark
        skipSpace();
        // Blank text ends here too, since the spaces are already skipped.
        if (pos_ == text_.size()) return true;  // no text: no areas
        if (!readTopObject()) return false;
        skipSpace();
        if (pos_ != text_.size()) return fail("text after the motion-area object");
        return true;
    }

private:
    // The result is false in every case, so a caller can log and give up in one return statement.
    // The byte position is capped at INT32_MAX because the log call is given an int.
    bool fail(const char* what) {
        logErrorCode(__FILE__, __LINE__, what, static_cast<int>(pos_ > INT32_MAX ? INT32_MAX : pos_));
        return false;
    }

    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // Moves past white space even when the answer is false, but never past c itself; the caller
    // steps over it.
    bool peek(char c) {
        skipSpace();
        return pos_ < text_.size() && text_[pos_] == c;
    }

    bool expect(char c, const char* what) {
        if (!peek(c)) return fail(what);
        ++pos_;
        return true;
    }

    // A JSON string; escapes are decoded except \u, whose code is kept as the text "\u" plus its
    // four digits (no key we look for has one, and values are only parsed as numbers).
    bool readString(std::string& s) {
        s.clear();
        if (!expect('"', "motion-area JSON: a string expected at byte")) return false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for
            // control characters without the cast.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("motion-area JSON: control character at byte");
            if (c != '\\') {
                s += c;
                continue;
            }
            // A backslash as the last byte leaves the loop and ends in the unterminated-string
            // fault below.
            if (pos_ == text_.size()) break;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    s += e;
                    break;
                case 'b':
                    s += '\b';
                    break;
                case 'f':
                    s += '\f';
                    break;
                case 'n':
                    s += '\n';
                    break;
                case 'r':
                    s += '\r';
                    break;
                case 't':
                    s += '\t';
                    break;
                case 'u':
                    // The length is checked before the four digits are indexed; pos_ never exceeds
                    // the size, so the subtraction cannot wrap.
                    if (text_.size() - pos_ < 4) return fail("motion-area JSON: short \\u escape at byte");
                    for (int i = 0; i < 4; ++i) {
                        if (!std::isxdigit(static_cast<unsigned char>(text_[pos_ + i])))
                            return fail("motion-area JSON: bad \\u escape at byte");
                    }
                    s += "\\u";
                    s.append(text_.substr(pos_, 4));
                    pos_ += 4;
                    break;
                default:
                    return fail("motion-area JSON: bad escape at byte");
            }
        }
        return fail("motion-area JSON: unterminated string at byte");
    }

    // The whole token must be one number: "0.5abc" fails because from_chars stops before the a.
    // from_chars does not skip leading spaces, hence the trimming, takes no leading plus sign, and
    // does read "inf" and "nan", which is why isfinite is still needed.
    static bool parseFinite(std::string_view token, double& value) {
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
        if (token.empty()) return false;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        return ec == std::errc{} && end == token.data() + token.size() && std::isfinite(value);
    }

    // A coordinate: a JSON number, or a string holding one.
    bool readCoordinate(double& value) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == '"') {
            std::string s;
            if (!readString(s)) return false;
            if (!parseFinite(s, value))
                return fail("motion-area JSON: coordinate is no finite number at byte");
            return true;
        }
        const size_t start = pos_;
        while (pos_ < text_.size() && isNumberChar(text_[pos_])) ++pos_;
        if (!parseFinite(text_.substr(start, pos_ - start), value)) {
            // Put back so that the logged byte is where the token starts. A value such as true or
            // [ yields an empty token and fails here as well.
            pos_ = start;
            return fail("motion-area JSON: coordinate is no finite number at byte");
        }
        return true;
    }

    // Any JSON value, not kept. Nesting is bounded (the guard's depth), so recursion is bounded.
    bool skipValue(int depth) {
        // The depth counts from the skipped value, not from the top of the text: readObject starts
        // it at 1 and each bracket level adds 1.
        if (depth > kMaxJsonNesting) return fail("motion-area JSON: nested too deeply at byte");
        skipSpace();
        if (pos_ == text_.size()) return fail("motion-area JSON: value expected at byte");
        const char c = text_[pos_];
        if (c == '"') {
            // The string has to be scanned even though it is dropped, or a bracket or comma inside
            // it would be taken for structure.
            std::string ignored;
            return readString(ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            if (peek(close)) {
                ++pos_;
                return true;
            }
            // One loop serves both kinds; only an object has a key and colon before each value. A
            // comma before the closing bracket is a fault, because another key or value must
            // follow it.
            for (;;) {
                if (c == '{') {
                    std::string key;
                    if (!readString(key) || !expect(':', "motion-area JSON: ':' expected at byte"))
                        return false;
                }
                if (!skipValue(depth + 1)) return false;
                if (peek(',')) {
                    ++pos_;
                    continue;
                }
                return expect(close, "motion-area JSON: ',' or a closing bracket expected at byte");
            }
        }
        for (const char* word : {"true", "false", "null"}) {
            // Only the prefix is compared. For "trueish" the cursor stops at the i, and the caller
            // then fails for want of a comma or closing bracket.
            if (text_.substr(pos_, std::strlen(word)) == word) {
                pos_ += std::strlen(word);
                return true;
            }
        }
        double ignored = 0.0;
        const size_t start = pos_;
        while (pos_ < text_.size() && isNumberChar(text_[pos_])) ++pos_;
        if (pos_ == start) return fail("motion-area JSON: value expected at byte");
        // Only well-formedness matters here: an out-of-range number elsewhere is no fault of ours.
        const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, ignored);
        // A lone "-" leaves end at the token's start and "1-2" leaves it after the 1, so both
        // fail; "1e999" is consumed whole and passes.
        if (end != text_.data() + pos_ && ec != std::errc::result_out_of_range)
            return fail("motion-area JSON: bad number at byte");
        return true;
    }

    // Reads an object member by member; onMember reads the value of each key it wants and
    // returns 1 for "read", 0 for "not mine" (the value is skipped), -1 for a fault.
    template <typename OnMember>
    bool readObject(const char* what, OnMember onMember) {
        if (!expect('{', what)) return false;
        if (peek('}')) {
            ++pos_;
            return true;
        }
        for (;;) {
            std::string key;
            if (!readString(key) || !expect(':', "motion-area JSON: ':' expected at byte")) return false;
            const int rc = onMember(key);
            if (rc < 0) return false;
            // onMember must not have moved the cursor when it returns 0, since skipValue starts at
            // the value. A repeated key reaches onMember each time.
            if (rc == 0 && !skipValue(1)) return false;
            if (peek(',')) {
                ++pos_;
                continue;
            }
            return expect('}', "motion-area JSON: ',' or '}' expected at byte");
        }
    }

    // onElement must consume exactly one element or return false after logging. It is not called
    // for an empty list.
    template <typename OnElement>
    bool readArray(const char* what, OnElement onElement) {
        if (!expect('[', what)) return false;
        if (peek(']')) {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!onElement()) return false;
            if (peek(',')) {
                ++pos_;
                continue;
            }
            return expect(']', "motion-area JSON: ',' or ']' expected at byte");
        }
    }

    bool readPoint(Polygon& polygon) {
        // Tested before the point is read, so a text with exactly kMaxMotionAreaPoints points is
        // accepted and the next one is the fault. The polygon being read at that moment is
        // dropped.
        if (points_ == kMaxMotionAreaPoints) return fail("motion-area JSON: too many points, cut at byte");
        bool haveX = false;
        bool haveY = false;
        PolygonPoint point;
        const bool ok =
            readObject("motion-area JSON: a point object expected at byte", [&](const std::string& key) {
                if (key == "x") {
                    haveX = true;
                    return readCoordinate(point.x) ? 1 : -1;
                }
                if (key == "y") {
                    haveY = true;
                    return readCoordinate(point.y) ? 1 : -1;
                }
                return 0;
            });
        if (!ok) return false;
        if (!haveX || !haveY) return fail("motion-area JSON: point without x or y before byte");
        // The range is not checked here: an x of 1.5 is stored as it is, and rasterizeMotionMask
        // clamps it to 1.
        polygon.push_back(point);
        ++points_;
        return true;
    }

    bool readPolygon() {
        // Built locally and appended only once the object's closing brace is read, so a fault in
        // the second polygon's third point leaves just the first polygon in out_.
        Polygon polygon;
        const bool ok =
            readObject("motion-area JSON: a polygon object expected at byte", [&](const std::string& key) {
                if (key != "points") return 0;
                return readArray("motion-area JSON: a point list expected at byte",
                                 [&] { return readPoint(polygon); })
                           ? 1
                           : -1;
            });
        if (!ok) return false;
        // A polygon with no "points" member, or with too few points, is kept too; the mask code
        // passes over it.
        out_.push_back(std::move(polygon));
        return true;
    }

    bool readTopObject() {
        return readObject("motion-area JSON: an object expected at byte", [&](const std::string& key) {
            if (key != "polygons") return 0;
            return readArray("motion-area JSON: a polygon list expected at byte",
                             [&] { return readPolygon(); })
                       ? 1
                       : -1;
        });
    }

    std::string_view text_;
    Polygons& out_;
    // At most text_.size(), which keeps the substr calls from throwing.
    size_t pos_ = 0;
    // Over all polygons together, not per polygon.
    size_t points_ = 0;
};

// The value must be finite to give valid JSON; polygonsToJson filters first. The shortest form of
// a double needs at most 24 characters, so the buffer suffices. to_chars ignores the locale, so
// the decimal separator stays a point, and it writes no terminating zero, so the text is appended
// by its end pointer.
void appendNumber(std::string& out, double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, ec == std::errc{} ? end : buffer);
}

}  // namespace

Polygons polygonsFromJson(std::string_view text) {
    Polygons polygons;
    PolygonReader reader(text, polygons);
    reader.read();  // a fault is logged; what was read before it stays
    return polygons;
}

// One polygon with the point (0.5, 1) gives {"polygons":[{"points":[{"x":0.5,"y":1}]}]}. A polygon
// whose points are all left out is still written, with an empty list, so the number of polygons is
// kept.
std::string polygonsToJson(const Polygons& polygons) {
    std::string out = "{\"polygons\":[";
    for (size_t i = 0; i < polygons.size(); ++i) {
        if (i) out += ',';
        out += "{\"points\":[";
        // A flag rather than the index decides on the comma: if the first point is skipped as
        // non-finite, the second must still be written without one before it.
        bool first = true;
        for (const PolygonPoint& p : polygons[i]) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            if (!first) out += ',';
            first = false;
            out += "{\"x\":";
            appendNumber(out, p.x);
            out += ",\"y\":";
            appendNumber(out, p.y);
            out += '}';
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

}  // namespace QNLib::Analytics
