// Secret redaction for log lines: one forward pass over the text that reads percent-encoded
// characters ("%3D", and the doubly encoded "%253D") as the characters they stand for, so that
// every form is found raw, encoded or mixed. Only the secret itself is replaced; the names around
// it stay, in the form they had.
#include "QNLib/Util/Redact.h"

#include <array>
#include <cstddef>

namespace QNLib {
namespace {

constexpr std::string_view kBlank = "***";
constexpr size_t kMaxNameLength = 64;  // longer names are no parameter names we know

// One character of the text as read: its decoded value and how many bytes it spans.
struct Char {
    char c = 0;
    size_t width = 0;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// True for a lower-case parameter, field or member name whose value is a secret.
bool isSecretName(std::string_view name) {
    while (!name.empty() && name.back() >= '0' && name.back() <= '9') name.remove_suffix(1);  // "password2"
    static constexpr std::array<std::string_view, 17> kNames = {
        "pwd",          "psw",        "pswd",     "pw",         "pass",         "passw",
        "passwd",       "password",   "passcode", "passphrase", "secret",       "token",
        "access_token", "auth_token", "apikey",   "api_key",    "authorization"};
    for (std::string_view n : kNames) {
        if (name == n) return true;
    }
    static constexpr std::array<std::string_view, 8> kSuffixes = {
        "password", "passwd", "pwd", "pswd", "_pass", "-pass", ".pass", "-authorization"};
    for (std::string_view s : kSuffixes) {
        if (endsWith(name, s)) return true;
    }
    return false;
}

bool isKnownScheme(std::string_view scheme) {
    return scheme == "basic" || scheme == "digest" || scheme == "bearer" || scheme == "negotiate" ||
           scheme == "ntlm";
}

class Redactor {
public:
    explicit Redactor(std::string_view text) : t_(text) {}

    std::string run() {
        out_.reserve(t_.size());
        size_t i = 0;
        char prev = ' ';  // the start of the text separates like a space
        while (i < t_.size()) {
            const Char ch = at(i);
            if (ch.c == '\r' || ch.c == '\n') inDigest_ = false;
            size_t next = 0;
            if (ch.c == '"' || ch.c == '\\') next = jsonMember(i);
            if (next == 0 && ch.c == ':') next = urlUserInfo(i);
            if (next == 0 && ch.c == '<') next = xmlElement(i);
            if (next == 0 && isNameChar(ch.c) && !isNameChar(prev)) next = namedValue(i);
            if (next != 0) {
                prev = at(next - 1).c;  // the last raw byte is enough to tell a name boundary
                i = next;
                continue;
            }
            prev = ch.c;
            i += ch.width;
        }
        out_.append(t_.substr(copied_));
        return std::move(out_);
    }

private:
    Char at(size_t i) const {
        const char c = t_[i];
        if (c != '%' || t_.size() - i < 3) return {c, 1};
        const int h = hexValue(t_[i + 1]);
        const int l = hexValue(t_[i + 2]);
        if (h < 0 || l < 0) return {c, 1};
        const char decoded = static_cast<char>(h * 16 + l);
        if (decoded == '%' && t_.size() - i >= 5) {  // "%25" followed by two hex digits: encoded twice
            const int h2 = hexValue(t_[i + 3]);
            const int l2 = hexValue(t_[i + 4]);
            if (h2 >= 0 && l2 >= 0) return {static_cast<char>(h2 * 16 + l2), 5};
        }
        return {decoded, 3};
    }

    bool is(size_t i, char c) const { return i < t_.size() && at(i).c == c; }

    size_t skipBlanks(size_t i) const {  // spaces and tabs, not line ends
        while (i < t_.size() && (at(i).c == ' ' || at(i).c == '\t')) i += at(i).width;
        return i;
    }

    // Reads a name starting at i into name_ (lower case); returns its end, or i when none or too long.
    size_t readName(size_t i) {
        name_.clear();
        size_t j = i;
        while (j < t_.size()) {
            const Char ch = at(j);
            if (!isNameChar(ch.c)) break;
            if (name_.size() == kMaxNameLength) return i;
            name_.push_back(lower(ch.c));
            j += ch.width;
        }
        return j;
    }

    // Replaces [begin, end) with the blank; returns end, where the scan goes on.
    size_t blank(size_t begin, size_t end) {
        if (begin >= end) return end;
        out_.append(t_.substr(copied_, begin - copied_));
        out_.append(kBlank);
        copied_ = end;
        return end;
    }

    // A token of a header value: up to a space, quote, separator or backslash.
    size_t tokenEnd(size_t i) const {
        while (i < t_.size()) {
            const char c = at(i).c;
            if (isSpace(c) || isQuote(c) || c == '&' || c == ',' || c == ';' || c == '\\') break;
            i += at(i).width;
        }
        return i;
    }

    // "name=value" in a query, a form or a Digest parameter list, and "Authorization: ..." headers.
    size_t namedValue(size_t i) {
        const size_t nameEnd = readName(i);
        if (nameEnd == i) return 0;
        const bool isAuthorization = name_ == "authorization" || endsWith(name_, "-authorization");
        if (isAuthorization && is(skipBlanks(nameEnd), ':')) {
            const size_t colon = skipBlanks(nameEnd);
            return authorizationValue(colon + at(colon).width);
        }
        if (!is(nameEnd, '=')) return nameEnd;
        // "authorization=Basic%20..." in a query holds a whole header value.
        if (isAuthorization) return authorizationValue(nameEnd + at(nameEnd).width);
        if (!isSecretName(name_) && !(inDigest_ && name_ == "response")) return nameEnd;
        size_t v = nameEnd + at(nameEnd).width;
        if (v < t_.size() && isQuote(at(v).c)) {  // a quoted value runs to its closing quote
            const char quote = at(v).c;
            v += at(v).width;
            size_t e = v;
            while (e < t_.size() && at(e).c != quote) e += at(e).width;
            return blank(v, e);
        }
        size_t e = v;
        while (e < t_.size()) {
            const char c = at(e).c;
            if (c == '&' || isSpace(c) || isQuote(c)) break;
            e += at(e).width;
        }
        return blank(v, e);
    }

    // After "Authorization:": blanks the credentials of Basic, Bearer and other schemes; in a
    // Digest list only the response (the user name and the nonces are no secret).
    size_t authorizationValue(size_t i) {
        const size_t schemeBegin = skipBlanks(i);
        const size_t schemeEnd = tokenEnd(schemeBegin);
        if (schemeEnd == schemeBegin) return schemeBegin;
        std::string scheme;
        for (size_t k = schemeBegin; k < schemeEnd && scheme.size() <= kMaxNameLength; k += at(k).width)
            scheme.push_back(lower(at(k).c));
        if (scheme == "digest") {
            inDigest_ = true;
            return schemeEnd;
        }
        const size_t credBegin = skipBlanks(schemeEnd);
        const size_t credEnd = tokenEnd(credBegin);
        if (credBegin > schemeEnd && credEnd > credBegin) return blank(credBegin, credEnd);
        if (isKnownScheme(scheme)) return schemeEnd;
        return blank(schemeBegin, schemeEnd);  // no scheme: the value itself is the credential
    }

    // "scheme://user:password@host": blanks the password, keeps the user.
    size_t urlUserInfo(size_t i) {
        size_t j = i + at(i).width;
        for (int k = 0; k < 2; ++k) {
            if (!is(j, '/')) return 0;
            j += at(j).width;
        }
        const size_t authority = j;
        size_t colon = 0;
        size_t lastAt = 0;
        bool hasColon = false;
        bool hasAt = false;
        while (j < t_.size()) {
            const char c = at(j).c;
            if (c == '/' || c == '?' || c == '#' || c == '\\' || c == '<' || c == '>' || isSpace(c) ||
                isQuote(c))
                break;
            if (c == ':' && !hasColon) {
                colon = j;
                hasColon = true;
            }
            if (c == '@') {
                lastAt = j;
                hasAt = true;
            }
            j += at(j).width;
        }
        if (!hasAt || !hasColon || colon > lastAt) return authority;
        return blank(colon + at(colon).width, lastAt);
    }

    // Counts the backslashes from i; returns the position after them.
    size_t backslashes(size_t i, size_t& count) const {
        count = 0;
        while (i < t_.size() && at(i).c == '\\') {
            ++count;
            i += at(i).width;
        }
        return i;
    }

    // "\"Password\": \"...\"" in JSON, also in JSON quoted inside a JSON string (quotes escaped
    // once or more). At depth d a quote is escaped by 2^d - 1 backslashes; a value's closing quote
    // carries that many plus a multiple of 2^(d+1) (escaped backslashes before it).
    size_t jsonMember(size_t i) {
        size_t escapes = 0;
        size_t j = backslashes(i, escapes);
        size_t depthUnit = 1;  // 2^d
        while (depthUnit - 1 < escapes && depthUnit < 16) depthUnit *= 2;
        if (depthUnit - 1 != escapes || !is(j, '"')) return 0;
        j += at(j).width;
        const size_t nameEnd = readName(j);
        if (nameEnd == j || !isSecretName(name_)) return 0;
        size_t k = 0;
        j = backslashes(nameEnd, k);
        if (k != escapes || !is(j, '"')) return 0;
        j = skipBlanks(j + at(j).width);
        while (j < t_.size() && isSpace(at(j).c)) j += at(j).width;
        if (!is(j, ':')) return 0;
        j = skipBlanks(j + at(j).width);
        while (j < t_.size() && isSpace(at(j).c)) j += at(j).width;
        const size_t valueStart = j;
        j = backslashes(j, k);
        if (k == escapes && is(j, '"')) {
            const size_t begin = j + at(j).width;
            size_t e = begin;
            while (e < t_.size()) {
                size_t run = 0;
                const size_t q = backslashes(e, run);
                if (q >= t_.size()) {
                    e = q;
                    break;
                }
                if (at(q).c == '"' && run >= escapes && (run - escapes) % (2 * depthUnit) == 0) {
                    e = run == 0 ? q : runStart(e, q, escapes);
                    break;
                }
                e = q + at(q).width;
            }
            return blank(begin, e);
        }
        // A number, literal or other bare value: up to the next separator.
        size_t e = valueStart;
        while (e < t_.size()) {
            const char c = at(e).c;
            if (c == ',' || c == '}' || c == ']' || c == '\\' || isSpace(c) || isQuote(c)) break;
            e += at(e).width;
        }
        return blank(valueStart, e);
    }

    // The start of the last `escapes` backslashes of the run [from, quote): what closes the value.
    size_t runStart(size_t from, size_t quote, size_t escapes) const {
        size_t total = 0;
        for (size_t p = from; p < quote; p += at(p).width) ++total;
        size_t p = from;
        for (size_t n = 0; n < total - escapes; ++n) p += at(p).width;
        return p;
    }

    // "<Password ...>secret</Password>", also with a name-space prefix ("<wsse:Password").
    size_t xmlElement(size_t i) {
        size_t j = i + at(i).width;
        size_t nameEnd = readName(j);
        if (nameEnd == j) return 0;
        if (is(nameEnd, ':')) {
            j = nameEnd + at(nameEnd).width;
            nameEnd = readName(j);
            if (nameEnd == j) return 0;
        }
        if (!isSecretName(name_)) return 0;
        j = nameEnd;
        if (j < t_.size() && !isSpace(at(j).c) && at(j).c != '>') return 0;
        while (j < t_.size() && at(j).c != '>' && at(j).c != '<') {  // attributes, quoted values whole
            const char c = at(j).c;
            j += at(j).width;
            if (!isQuote(c)) continue;
            while (j < t_.size() && at(j).c != c && at(j).c != '<')
                j += at(j).width;  // '<' is no attribute text
            if (j == t_.size() || at(j).c == '<') return 0;
            j += at(j).width;
        }
        if (!is(j, '>') || (j > 0 && t_[j - 1] == '/')) return 0;
        const size_t begin = j + at(j).width;
        size_t e = begin;
        while (e < t_.size() && at(e).c != '<') e += at(e).width;
        return blank(begin, e);
    }

    std::string_view t_;
    std::string out_;
    std::string name_;
    size_t copied_ = 0;
    bool inDigest_ = false;  // within the parameter list of "Authorization: Digest", up to the line end
};

}  // namespace

std::string redactSecrets(std::string_view text) noexcept {
    try {
        // Every form needs one of these characters; most log lines have none.
        if (text.find_first_of("=:\"\\<%") == std::string_view::npos) return std::string(text);
        return Redactor(text).run();
    } catch (...) {
        return {};
    }
}

}  // namespace QNLib
