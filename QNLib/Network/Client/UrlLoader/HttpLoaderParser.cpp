// The HTTP loaders' reply parser. Every decision depends only on bytes that have arrived, so the
// split of a reply into reads never changes the result; lengths are 64-bit and saturate.
#include "QNLib/Network/Client/UrlLoader/HttpLoaderParser.h"

#include <cassert>
#include <cstring>
#include <string_view>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::Client {

namespace {

constexpr std::string_view kHttpPrefix = "HTTP/1.";
constexpr std::string_view kRtspPrefix = "RTSP/1.0";
// An RTSP answer is taken once it is longer than its version word; it then completes at once.
constexpr size_t kRtspMinimum = 10;
constexpr uint64_t kRtspExpectedLength = 8;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// lowerWord is in lower case already.
bool equalsIgnoreCase(std::string_view text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lowerWord[i]) return false;
    }
    return true;
}

// The white space of isspace in the C locale.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Whether the first bytes of data match the first bytes of word, as far as both go.
bool mayBegin(const char* data, size_t size, std::string_view word) {
    const size_t n = size < word.size() ? size : word.size();
    return std::memcmp(data, word.data(), n) == 0;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The leading decimal number of text (0 when there is none), saturating at UINT64_MAX.
uint64_t leadingDecimal(std::string_view text) {
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The leading hexadecimal number of [data, data + size), saturating at UINT64_MAX; reading stops
// at the first other character, so a chunk extension after ";" is ignored.
uint64_t leadingHex(const uint8_t* data, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        const int digit = hexValue(data[i]);
        if (digit < 0) break;
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

}  // namespace

HttpLoaderParser::HttpLoaderParser() : body_(kMaxBodySize, kMinFreeSize) {
    reset();
}

void HttpLoaderParser::reset() {
    isChunked_ = false;
    isMultipart_ = false;
    areResponseHeadersComplete_ = false;
    expectedLength_ = 0;
    body_.clear();
    boundary_.clear();
    refusedBoundary_ = 0;
    headers_.clear();
    headerLines_.clear();
    statusCode_ = 0;
    headerLength_ = 0;
    hasContentLength_ = false;
    contentLength_ = 0;
    lastChunkSeen_ = false;
    inChunks_ = false;
    headerScanned_ = 0;
    error_ = 0;
}

int HttpLoaderParser::fail(int error, const char* message, uint64_t value) {
    logError(__FILE__, __LINE__, message, std::to_string(value).c_str());
    error_ = error;
    return error;
}

std::optional<size_t> HttpLoaderParser::findLineEnd(const Util::CircularBuffer& buffer) {
    const uint8_t* data = buffer.data();
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (data[i] == '\r' || data[i] == '\n') return i;
    }
    return std::nullopt;
}

int HttpLoaderParser::parse(Util::CircularBuffer& receive) {
    if (error_ != 0) return error_;
    assert((!areResponseHeadersComplete_ || isChunked_) && "!areResponseHeadersComplete_ || isChunked_");
    if (const int rc = parseHeaders(receive); rc != 0) return rc;
    if (areResponseHeadersComplete_ && isChunked_) return parseChunks(receive);
    return 0;
}

int HttpLoaderParser::parseHeaders(Util::CircularBuffer& receive) {
    if (error_ != 0) return error_;
    if (areResponseHeadersComplete_) return 0;
    const char* data = reinterpret_cast<const char*>(receive.data());
    const size_t size = receive.size();

    // Wait while the bytes could still become "HTTP/1." or an RTSP answer; anything else is a
    // raw reply, passed through until the peer closes.
    const bool mayBeRtsp = mayBegin(data, size, kRtspPrefix);
    if (mayBeRtsp && size >= kRtspMinimum) {
        // A server that answers in RTSP completes the exchange at once.
        expectedLength_ = kRtspExpectedLength;
        areResponseHeadersComplete_ = true;
        body_.reset();
        return 0;
    }
    const bool mayBeHttp = mayBegin(data, size, kHttpPrefix);
    if (mayBeRtsp || (mayBeHttp && size < kHttpPrefix.size())) return 0;
    if (!mayBeHttp) {
        areResponseHeadersComplete_ = true;
        body_.reset();
        return 0;
    }

    // A form of the blank line looks at most 4 bytes from where it starts: the bytes before the
    // last 3 already scanned cannot begin one.
    const size_t from = headerScanned_ > 3 ? headerScanned_ - 3 : 0;
    const char* bodyStart = nullptr;
    const char* end = String::findHeaderEndInRange(data + from, data + size, &bodyStart);
    if (end == nullptr) {
        // The search stops at a NUL byte, so a header block with one would never end.
        if (const void* nul = std::memchr(data + from, '\0', size - from)) {
            return fail(kErrBadHeader, "NUL byte in the reply's header block at offset",
                        static_cast<uint64_t>(static_cast<const char*>(nul) - data));
        }
        headerScanned_ = size;
        return 0;
    }

    readHeaderBlock(data, end);
    areResponseHeadersComplete_ = true;
    headerLength_ = static_cast<size_t>(bodyStart - data);
    if (isMultipart_ && refusedBoundary_ != 0)
        return fail(kErrBadBoundary,
                    "multipart boundary longer than the 70 characters RFC 2046 allows, characters",
                    refusedBoundary_);

    if (isChunked_) {
        // The header block goes ahead of the de-chunked body; CR and LF bytes right after it
        // follow it there from the chunk loop.
        if (body_.append(data, headerLength_) != 0) {
            return fail(kErrBodyTooLarge, "chunked reply's header block too large", headerLength_);
        }
        receive.consume(headerLength_);
        return 0;
    }
    body_.reset();
    if (isMultipart_) {
        // The response data start with the multipart body; a stream ends when the peer closes.
        receive.consume(headerLength_);
    } else if (contentLength_ != 0) {
        expectedLength_ = saturatingAdd(headerLength_, contentLength_);
    }
    return 0;
}

void HttpLoaderParser::readHeaderBlock(const char* begin, const char* end) {
    // Lines end at CR or LF; empty lines are dropped, so lone CRs and LF-only blocks read alike.
    const std::string_view block(begin, static_cast<size_t>(end - begin));
    bool first = true;
    for (size_t start = 0; start < block.size();) {
        size_t stop = start;
        while (stop < block.size() && block[stop] != '\r' && block[stop] != '\n') ++stop;
        if (stop > start) {
            readHeaderLine(block.substr(start, stop - start), first);
            first = false;
        }
        start = stop + 1;
    }
}

void HttpLoaderParser::readHeaderLine(std::string_view line, bool isFirst) {
    if (isFirst) {
        int status = 0;
        if (String::parseHttpStatusLine(std::string(line), status) == 0) statusCode_ = status;
    } else {
        headerLines_.emplace_back(line);
    }
    // A field is a name and a value around the first ":", both trimmed and neither empty; the
    // status line has no such pair.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name.empty() || value.empty()) return;
    if (equalsIgnoreCase(name, "transfer-encoding")) {
        if (equalsIgnoreCase(value, "chunked")) isChunked_ = true;
    } else if (equalsIgnoreCase(name, "content-length")) {
        // Of two fields the later one counts, as for every other field.
        hasContentLength_ = true;
        contentLength_ = leadingDecimal(value);
    } else if (equalsIgnoreCase(name, "content-type")) {
        readContentType(value);
    }
    headers_.insert_or_assign(std::string(name), std::string(value));
}

void HttpLoaderParser::readContentType(std::string_view value) {
    isMultipart_ = value.size() >= 9 && equalsIgnoreCase(value.substr(0, 9), "multipart");
    if (!isMultipart_) return;
    for (size_t start = 0; start <= value.size();) {
        size_t stop = value.find(';', start);
        if (stop == std::string_view::npos) stop = value.size();
        const std::string_view part = value.substr(start, stop - start);
        start = stop + 1;
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view boundary = trim(part.substr(eq + 1));
        if (boundary.empty() || !equalsIgnoreCase(trim(part.substr(0, eq)), "boundary")) continue;
        if (boundary.front() == '"' || boundary.front() == '\'') boundary.remove_prefix(1);
        if (!boundary.empty() && (boundary.back() == '"' || boundary.back() == '\''))
            boundary.remove_suffix(1);
        if (boundary.size() > kMaxBoundary) {
            refusedBoundary_ = boundary.size();
            boundary_.clear();
            return;
        }
        refusedBoundary_ = 0;
        boundary_ = std::string(boundary);
        return;
    }
}

int HttpLoaderParser::parseChunks(Util::CircularBuffer& receive) {
    while (!receive.empty() && !lastChunkSeen_) {
        const uint8_t* data = receive.data();
        const size_t size = receive.size();
        if (!inChunks_) {
            size_t n = 0;
            while (n < size && (data[n] == '\r' || data[n] == '\n')) ++n;
            if (n > 0) {
                if (body_.append(data, n) != 0) return fail(kErrBodyTooLarge, "chunked body too large", n);
                receive.consume(n);
                continue;
            }
            inChunks_ = true;
        }
        // Without a hex digit first the line can never give a size: fail before its end arrives.
        if (hexValue(data[0]) < 0)
            return fail(kErrBadChunkSize, "chunk-size line without a size, byte", data[0]);
        const auto lineEnd = findLineEnd(receive);
        if (!lineEnd) return 0;
        const uint64_t chunkSize = leadingHex(data, *lineEnd);
        if (chunkSize == 0) {
            // The last chunk; trailer fields and the final CR LF are not read.
            lastChunkSeen_ = true;
            expectedLength_ = body_.size();
            return 0;
        }
        if (chunkSize > kMaxBodySize - body_.size()) {
            return fail(kErrBodyTooLarge, "chunked body would pass 16 MiB, chunk size", chunkSize);
        }
        size_t lineBreak = 1;
        if (data[*lineEnd] == '\r') {
            if (*lineEnd + 1 == size) return 0;  // its LF may be on the way
            if (data[*lineEnd + 1] == '\n') lineBreak = 2;
        }
        // The 2 bytes after the data (the CR LF) are dropped without a look.
        const size_t chunkEnd = *lineEnd + lineBreak + static_cast<size_t>(chunkSize) + 2;
        if (size < chunkEnd) return 0;
        if (body_.append(data + *lineEnd + lineBreak, static_cast<size_t>(chunkSize)) != 0) {
            return fail(kErrBodyTooLarge, "chunked body would pass 16 MiB, chunk size", chunkSize);
        }
        receive.consume(chunkEnd);
    }
    return 0;
}

bool HttpLoaderParser::isCompleteAtClose(uint64_t bodyBytesReceived) const {
    if (error_ != 0 || !areResponseHeadersComplete_) return false;
    if (isChunked_) return lastChunkSeen_;
    if (isMultipart_) return true;
    if (contentLength_ != 0) return bodyBytesReceived >= contentLength_;
    return true;
}

}  // namespace QNLib::Network::Client
