// The request head reader of the HTTP and RTSP servers.
#include "QNLib/HttpServer/Common/HeadReader.h"

#include <cstring>
#include <optional>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"

namespace QNLib::HttpServer {
namespace {

// A match of findHeaderEnd looks at most this many bytes back from where a later scan starts.
constexpr size_t kHeadEndLookBack = 3;
// The blank line after a head of kMaxHeadBytes takes at most this many bytes more.
constexpr size_t kBlankLineBytes = 4;
// Content-Length values are read up to this; anything larger is too large for any bound.
constexpr uint64_t kLengthLimit = uint64_t{1} << 62;

// Calls visit with each non-empty line of text; CR LF, LF and CR all end a line (RFC 9112 2.2,
// RFC 2326 4).
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    size_t start = 0;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] != '\r' && text[pos] != '\n') continue;
        if (pos > start && !visit(text.substr(start, pos - start))) return;
        start = pos + 1;
    }
    if (start < text.size()) visit(text.substr(start));
}

bool hasSpace(std::string_view text) {
    for (const char c : text)
        if (Util::isSpace(c)) return true;
    return false;
}

// The framing headers of one head as they are read.
struct Framing {
    std::optional<uint64_t> length;
    std::string transferCodings;  // every Transfer-Encoding value, joined by ","
    HeadFault fault = HeadFault::None;
};

// A Content-Length value: one number, or a list of equal ones (RFC 9110 8.6).
void readContentLength(std::string_view value, Framing& framing) {
    while (true) {
        const size_t comma = value.find(',');
        uint64_t length = 0;
        if (!Util::readDecimal(Util::trim(value.substr(0, comma)), kLengthLimit, length)) {
            framing.fault = HeadFault::BadContentLength;
            return;
        }
        if (framing.length && *framing.length != length) {
            framing.fault = HeadFault::ConflictingLengths;
            return;
        }
        framing.length = length;
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

std::vector<std::string_view> splitRequestWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    size_t pos = 0;
    while (true) {
        while (pos < text.size() && !Util::isSpace(text[pos])) ++pos;
        words.push_back(text.substr(start, pos - start));
        if (pos == text.size()) return words;
        while (pos < text.size() && Util::isSpace(text[pos])) ++pos;
        start = pos;
    }
}

int readBasicCredentials(std::string_view value, Credentials& credentials) {
    const std::vector<std::string_view> words = splitRequestWords(Util::trim(value));
    if (words.size() != 2 || words[0].empty()) return -1;
    if (!Util::equalsIgnoringCase(words[0], "Basic")) return -2;
    const std::vector<uint8_t> decoded = String::base64Decode(std::string(words[1]));
    const std::string text(decoded.begin(), decoded.end());
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return -3;
    credentials.user = text.substr(0, colon);
    credentials.passw = text.substr(colon + 1);
    return 0;
}

int faultStatus(HeadFault fault) {
    switch (fault) {
        case HeadFault::None:
            return 0;
        case HeadFault::UnsupportedTransferCoding:
            return 501;
        case HeadFault::BodyTooLarge:
            return 413;
        default:
            return 400;
    }
}

const char* faultText(HeadFault fault) {
    switch (fault) {
        case HeadFault::None:
            return "no fault";
        case HeadFault::BadRequestLine:
            return "malformed request line";
        case HeadFault::NoHeaderLine:
            return "request line without header lines";
        case HeadFault::BadHeaderName:
            return "white space in a header name";
        case HeadFault::BadContentLength:
            return "malformed Content-Length header";
        case HeadFault::ConflictingLengths:
            return "Content-Length values that differ";
        case HeadFault::LengthWithTransferEncoding:
            return "Content-Length beside Transfer-Encoding";
        case HeadFault::UnsupportedTransferCoding:
            return "transfer coding not supported";
        case HeadFault::BodyTooLarge:
            return "request body too large";
        case HeadFault::BadQuery:
            return "malformed percent escape in the query";
    }
    return "unknown fault";
}

HeadReader::Scan HeadReader::scan(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    // Past the bound nothing is searched: a head's blank line must lie within it.
    const size_t searched = std::min(size, kMaxHeadBytes + kBlankLineBytes);
    // Only the bytes that arrived since the last call are searched, with the few before them that
    // a head end may begin with, so a head sent byte by byte costs no rescans.
    const size_t from = scanned_ > kHeadEndLookBack ? scanned_ - kHeadEndLookBack : 0;
    const char* bodyStart = nullptr;
    const char* end = from < searched ? String::findHeaderEnd(text + from, searched - from, &bodyStart) : nullptr;
    if (end != nullptr && static_cast<size_t>(end - text) <= kMaxHeadBytes) {
        headLength_ = static_cast<size_t>(end - text);
        headBytes_ = static_cast<size_t>(bodyStart - text);
        return Scan::Found;
    }
    // A NUL byte stops the search for good: no head can follow it.
    if (scanned_ < searched && std::memchr(text + scanned_, '\0', searched - scanned_) != nullptr)
        return Scan::Nul;
    scanned_ = searched;
    return size > kMaxHeadBytes + kBlankLineBytes || end != nullptr ? Scan::TooLarge : Scan::NeedMore;
}

void HeadReader::restart() {
    scanned_ = 0;
    headLength_ = 0;
    headBytes_ = 0;
}

HeadFault HeadReader::read(std::string_view head, const HeadRules& rules, Request& request,
                           BodyFraming& framing) {
    framing = BodyFraming{};
    HeadFault fault = HeadFault::None;
    bool first = true;
    size_t headerLines = 0;
    bool badLineLogged = false;
    Framing found;
    forEachLine(head, [&](std::string_view line) {
        if (first) {
            first = false;
            const std::vector<std::string_view> words = splitRequestWords(line);
            const bool shaped = rules.version.empty() ? words.size() >= 3
                                                      : words.size() == 3 && words[2] == rules.version;
            if (!shaped) {
                fault = HeadFault::BadRequestLine;
                return false;
            }
            request.method = std::string(words[0]);
            request.url = std::string(words[1]);
            request.version = std::string(words[2]);
            return true;
        }
        ++headerLines;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            // One line per head: a head of thousands of such lines must not flood the log.
            if (!badLineLogged)
                logErrorString(__FILE__, __LINE__, Util::clippedForLog(request.url),
                               Util::clippedForLog(line).c_str());
            badLineLogged = true;
            return true;
        }
        const std::string_view name = line.substr(0, colon);
        if (rules.strictNames && (name.empty() || hasSpace(name))) {
            fault = HeadFault::BadHeaderName;
            return false;
        }
        const std::string_view value = Util::trim(line.substr(colon + 1));
        if (value.empty()) return true;
        // Stored under the name as it came; a later line of the same name in any case replaces it.
        auto [it, added] = request.headers.try_emplace(std::string(name), value);
        if (!added) it->second = std::string(value);
        // Only three names mean more than their value; their lengths tell them apart at once.
        if (name.size() != 13 && name.size() != 14 && name.size() != 17) return true;
        if (Util::equalsIgnoringCase(name, "Authorization")) {
            // The value is a secret: only the fact is logged. A malformed one keeps what was there.
            if (readBasicCredentials(value, request.credentials) != 0)
                logErrorString(__FILE__, __LINE__, Util::clippedForLog(request.url),
                               "malformed Authorization header");
        } else if (Util::equalsIgnoringCase(name, "Content-Length")) {
            readContentLength(value, found);
        } else if (Util::equalsIgnoringCase(name, "Transfer-Encoding")) {
            if (!found.transferCodings.empty()) found.transferCodings += ',';
            found.transferCodings += value;
        }
        if (found.fault != HeadFault::None) {
            fault = found.fault;
            return false;
        }
        return true;
    });
    if (first) return HeadFault::BadRequestLine;
    if (fault != HeadFault::None) return fault;
    if (rules.needsHeaderLine && headerLines == 0) return HeadFault::NoHeaderLine;
    if (!found.transferCodings.empty()) {
        if (found.length) return HeadFault::LengthWithTransferEncoding;
        if (!rules.chunked || !Util::equalsIgnoringCase(Util::trim(found.transferCodings), "chunked"))
            return HeadFault::UnsupportedTransferCoding;
        framing.kind = BodyFraming::Kind::Chunked;
        return HeadFault::None;
    }
    if (found.length) {
        if (*found.length > rules.maxBody) return HeadFault::BodyTooLarge;
        framing.kind = *found.length > 0 ? BodyFraming::Kind::Length : BodyFraming::Kind::None;
        framing.length = *found.length;
    }
    return HeadFault::None;
}

}  // namespace QNLib::HttpServer
