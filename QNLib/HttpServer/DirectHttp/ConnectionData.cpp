// The request parser, the reply-head formatter and the send queue of one connection.
#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"

namespace QNLib::HttpServer {
namespace {

// Storage kept free after the data for the next read.
constexpr size_t kMinFreeRoom = 4096;
// A match of findHeaderEnd looks at most this many bytes back from where a later scan starts.
constexpr size_t kHeadEndLookBack = 3;

// The C locale's space class.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Calls visit with each non-empty line of text; CR LF, LF and CR all end a line.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    size_t start = 0;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] != '\r' && text[pos] != '\n') continue;
        if (pos > start) visit(text.substr(start, pos - start));
        start = pos + 1;
    }
    if (start < text.size()) visit(text.substr(start));
}

// A Content-Length: decimal digits only, at most kMaxContentLength.
bool readContentLength(std::string_view text, int32_t& length) {
    if (text.empty() || text.size() > 10) return false;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0 || value > kMaxContentLength) {
        return false;
    }
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    length = static_cast<int32_t>(value);
    return true;
}

}  // namespace

std::vector<std::string_view> splitRequestWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    size_t pos = 0;
    while (true) {
        while (pos < text.size() && !isSpace(text[pos])) ++pos;
        words.push_back(text.substr(start, pos - start));
        if (pos == text.size()) return words;
        while (pos < text.size() && isSpace(text[pos])) ++pos;
        start = pos;
    }
}

std::string_view trimWhiteSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

int readBasicCredentials(const std::string& value, Credentials& credentials) {
    const std::vector<std::string_view> words = splitRequestWords(trimWhiteSpace(value));
    if (words.size() != 2 || words[0].empty()) return -1;
    std::string scheme(words[0]);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    if (scheme != "BASIC") return -2;
    const std::vector<uint8_t> decoded = String::base64Decode(std::string(words[1]));
    const std::string text(decoded.begin(), decoded.end());
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return -3;
    credentials.user = text.substr(0, colon);
    credentials.passw = text.substr(colon + 1);
    return 0;
}

ConnectionData::SendBufferItem::SendBufferItem(const ByteRanges& ranges, size_t total) {
    bytes_.reserve(total);
    for (const auto& range : ranges) {
        const auto* begin = static_cast<const uint8_t*>(range.data());
        bytes_.insert(bytes_.end(), begin, begin + range.size());
    }
}

ConnectionData::ConnectionData() : buffer_(kMaxRequestBytes, kMinFreeRoom) {}

ConnectionData::~ConnectionData() {
    clearSendBuffers();
}

size_t ConnectionData::prepareReadRoom() {
    const size_t size = buffer_.size();
    const size_t room = size < buffer_.maxSize() ? buffer_.maxSize() - size : 0;
    if (room == 0) return 0;
    if (buffer_.empty() || buffer_.freeSpace() < std::min(room, kMinFreeRoom)) buffer_.compact();
    if (buffer_.freeSpace() == 0) buffer_.grow(std::min(room, kMinFreeRoom));
    return std::min(room, buffer_.freeSpace());
}

ParseResult ConnectionData::parseRequest() {
    if (complete_) return ParseResult::AlreadyComplete;
    if (!headersParsed_) {
        const char* data = reinterpret_cast<const char*>(buffer_.data());
        const size_t size = buffer_.size();
        // Only the bytes that arrived since the last call are searched, with the few before them
        // that a head end may begin with, so a head sent byte by byte costs no rescans.
        const size_t from = headScanned_ > kHeadEndLookBack ? headScanned_ - kHeadEndLookBack : 0;
        const char* bodyStart = nullptr;
        const char* end = String::findHeaderEnd(data + from, size - from, &bodyStart);
        if (end == nullptr) {
            // A NUL byte stops the search for good: no head can follow it.
            if (std::memchr(data + headScanned_, '\0', size - headScanned_) != nullptr) {
                return ParseResult::Malformed;
            }
            headScanned_ = size;
            return size >= buffer_.maxSize() ? ParseResult::HeadTooLarge : ParseResult::NeedMore;
        }
        bool first = true;
        bool badRequestLine = false;
        forEachLine(std::string_view(data, static_cast<size_t>(end - data)), [&](std::string_view line) {
            if (first) {
                badRequestLine = static_cast<bool>(parseRequestLine(line));
                first = false;
            } else if (!badRequestLine) {
                parseHeaderLine(line);
            }
        });
        if (first || badRequestLine) return ParseResult::Malformed;
        headersParsed_ = true;
        // Only the head and the blank line that ends it go: the body starts right after.
        buffer_.consume(static_cast<size_t>(bodyStart - data));
        if (malformed_) return ParseResult::Malformed;
    }
    if (buffer_.size() < static_cast<size_t>(contentLength_)) return ParseResult::NeedMore;
    complete_ = true;
    if (contentLength_ > 0) {
        body.assign(reinterpret_cast<const char*>(buffer_.data()), static_cast<size_t>(contentLength_));
    }
    return ParseResult::Complete;
}

boost::system::error_code ConnectionData::parseRequestLine(std::string_view line) {
    const std::vector<std::string_view> words = splitRequestWords(line);
    if (words.size() < 3) return boost::system::error_code(EINVAL, boost::system::system_category());
    method = std::string(words[0]);
    url = std::string(words[1]);
    const size_t mark = url.find('?');
    if (mark != std::string::npos) query = url.substr(mark + 1);
    queryParams = parseQueryString(query);
    return {};
}

void ConnectionData::parseHeaderLine(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        // One line per request: a head of thousands of such lines must not flood the log.
        if (!badLineLogged_) logErrorString(__FILE__, __LINE__, url, std::string(line).c_str());
        badLineLogged_ = true;
        return;
    }
    std::string name(line.substr(0, colon));
    const std::string_view value = trimWhiteSpace(line.substr(colon + 1));
    if (value.empty()) return;
    std::string& stored = headers[name];
    stored = std::string(value);
    if (name == "Authorization") {
        // The value is a secret: only the fact is logged.
        if (readBasicCredentials(stored, credentials) != 0) {
            logErrorString(__FILE__, __LINE__, url, "malformed Authorization header");
        }
    } else if (name == "Content-Length") {
        if (!readContentLength(value, contentLength_)) {
            malformed_ = true;
            logErrorString(__FILE__, __LINE__, url, "malformed Content-Length header");
        }
    }
}

boost::system::error_code ConnectionData::formatResponseHeader(int status, const HeaderList& headers,
                                                               std::string& out) {
    out = "HTTP/1.1 ";
    const char* text = nullptr;
    switch (status) {
        case 200:
            text = "200 OK";
            break;
        case 301:
            text = "301 Moved Permanently";
            break;
        case 307:
            text = "307 Temporary Redirect";
            break;
        case 401:
            text = "401 Authorization Required";
            break;
        case 404:
            text = "404 Not Found";
            break;
        default:
            return boost::system::error_code(EINVAL, boost::system::system_category());
    }
    out += text;
    out += "\r\n";
    for (const auto& [name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return {};
}

boost::system::error_code ConnectionData::addSendBuffers(const ByteRanges& ranges) {
    size_t total = 0;
    for (const auto& range : ranges) total += range.size();
    if (total == 0) return {};
    sendBuffers_.push_back(std::make_shared<SendBufferItem>(ranges, total));
    sendBufferBytes_ += total;
    return {};
}

const ConnectionData::SendBufferItem& ConnectionData::firstSendBuffer() const {
    assert(!sendBuffers_.empty() && "!sendBuffers_.empty()");
    return *sendBuffers_.front();
}

int64_t ConnectionData::firstSendBufferSize() const {
    return sendBuffers_.empty() ? -1 : static_cast<int64_t>(sendBuffers_.front()->size());
}

void ConnectionData::popFirstSendBuffer() {
    assert(!areSendBuffersEmpty() && "!areSendBuffersEmpty()");
    sendBufferBytes_ -= sendBuffers_.front()->size();
    sendBuffers_.pop_front();
}

}  // namespace QNLib::HttpServer
