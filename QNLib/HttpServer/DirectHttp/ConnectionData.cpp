// The request parser, the reply-head formatter and the send queue of one connection.
#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"
#include "QNLib/Util/Strings.h"

namespace QNLib::HttpServer {
namespace {

// Storage kept free after the data for the next read.
constexpr size_t kMinFreeRoom = 4096;
// While a head is being read the buffer holds at most this: the head's bound, its blank line and a
// little more, so that a head past the bound is seen as one.
constexpr size_t kHeadReadLimit = kMaxHeadBytes + 8;
// A chunk's size line, with its extensions.
constexpr size_t kMaxChunkSizeLine = 4096;
// A chunk size of more hexadecimal digits than this is above any bound.
constexpr size_t kMaxChunkSizeDigits = 15;

const HeadRules kHttpRules{.version = {}, .needsHeaderLine = false, .strictNames = true, .chunked = true,
                           .maxBody = kMaxBodyBytes};

// A chunk's size line without its line end: hexadecimal digits, then nothing, or white space and
// extensions after a ";" (RFC 9112 7.1.1). False for anything else.
bool readChunkSize(std::string_view line, uint64_t& size) {
    size_t digits = 0;
    uint64_t value = 0;
    while (digits < line.size() && Util::hexDigitValue(line[digits]) >= 0) {
        if (digits == kMaxChunkSizeDigits) return false;
        value = value * 16 + static_cast<uint64_t>(Util::hexDigitValue(line[digits]));
        ++digits;
    }
    if (digits == 0) return false;
    const std::string_view rest = Util::trim(line.substr(digits));
    if (!rest.empty() && rest.front() != ';') return false;
    size = value;
    return true;
}

}  // namespace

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
    const size_t cap = headersParsed_ ? buffer_.maxSize() : kHeadReadLimit;
    const size_t size = buffer_.size();
    const size_t room = size < cap ? cap - size : 0;
    if (room == 0) return 0;
    if (buffer_.empty() || buffer_.freeSpace() < std::min(room, kMinFreeRoom)) buffer_.compact();
    if (buffer_.freeSpace() == 0) buffer_.grow(std::min(room, kMinFreeRoom));
    return std::min(room, buffer_.freeSpace());
}

ParseResult ConnectionData::refuse(int status) {
    refusalStatus_ = status;
    return status == 431 ? ParseResult::HeadTooLarge : ParseResult::Malformed;
}

ParseResult ConnectionData::parseRequest() {
    if (complete_) return ParseResult::AlreadyComplete;
    if (refusalStatus_ != 0) return refusalStatus_ == 431 ? ParseResult::HeadTooLarge : ParseResult::Malformed;
    if (!headersParsed_) {
        switch (head_.scan(buffer_.data(), buffer_.size())) {
            case HeadReader::Scan::NeedMore:
                return ParseResult::NeedMore;
            case HeadReader::Scan::TooLarge:
                logErrorString(__FILE__, __LINE__, "request head too large", std::to_string(kMaxHeadBytes).c_str());
                return refuse(431);
            case HeadReader::Scan::Nul:
                return refuse(400);
            case HeadReader::Scan::Found:
                break;
        }
        const std::string_view text(reinterpret_cast<const char*>(buffer_.data()), head_.headLength());
        HeadFault fault = head_.read(text, kHttpRules, *this, framing_);
        if (fault == HeadFault::None) {
            const size_t mark = url.find('?');
            if (mark != std::string::npos) query = url.substr(mark + 1);
            bool ok = true;
            queryParams = parseQueryString(query, &ok);
            if (!ok) fault = HeadFault::BadQuery;
        }
        // Only the head and the blank line that ends it go: the body starts right after.
        buffer_.consume(head_.headBytes());
        head_.restart();
        headersParsed_ = true;
        if (fault != HeadFault::None) {
            logErrorString(__FILE__, __LINE__, faultText(fault), Util::clippedForLog(url).c_str());
            return refuse(faultStatus(fault));
        }
    }
    if (framing_.kind == BodyFraming::Kind::Chunked) {
        const ParseResult result = readChunks();
        if (result != ParseResult::Complete) return result;
    } else if (framing_.kind == BodyFraming::Kind::Length) {
        if (buffer_.size() < framing_.length) return ParseResult::NeedMore;
        body.assign(reinterpret_cast<const char*>(buffer_.data()), static_cast<size_t>(framing_.length));
        buffer_.consume(static_cast<size_t>(framing_.length));
    }
    complete_ = true;
    return ParseResult::Complete;
}

ParseResult ConnectionData::readChunks() {
    while (true) {
        const auto* data = reinterpret_cast<const char*>(buffer_.data());
        const std::string_view bytes(data, buffer_.size());
        if (chunkStep_ == ChunkStep::Data) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(chunkLeft_, bytes.size()));
            body.append(data, take);
            if (take > 0) buffer_.consume(take);
            chunkLeft_ -= take;
            if (chunkLeft_ > 0) return ParseResult::NeedMore;
            chunkStep_ = ChunkStep::DataEnd;
            continue;
        }
        // The other steps read one line, ended by CR LF or LF.
        const size_t end = bytes.find('\n');
        const size_t bound = chunkStep_ == ChunkStep::Trailer ? kMaxHeadBytes - trailerBytes_ : kMaxChunkSizeLine;
        if (end == std::string_view::npos) {
            if (bytes.size() > bound) return refuse(chunkStep_ == ChunkStep::Trailer ? 431 : 400);
            return ParseResult::NeedMore;
        }
        if (end > bound) return refuse(chunkStep_ == ChunkStep::Trailer ? 431 : 400);
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t lineBytes = end + 1;
        switch (chunkStep_) {
            case ChunkStep::Size: {
                uint64_t size = 0;
                if (!readChunkSize(line, size)) {
                    logErrorString(__FILE__, __LINE__, "malformed chunk size", Util::clippedForLog(url).c_str());
                    return refuse(400);
                }
                if (size > kMaxBodyBytes - body.size()) {
                    logErrorString(__FILE__, __LINE__, "request body too large", Util::clippedForLog(url).c_str());
                    return refuse(413);
                }
                chunkLeft_ = size;
                chunkStep_ = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
                break;
            }
            case ChunkStep::DataEnd:
                if (!line.empty()) {
                    logErrorString(__FILE__, __LINE__, "chunk longer than its size", Util::clippedForLog(url).c_str());
                    return refuse(400);
                }
                chunkStep_ = ChunkStep::Size;
                break;
            case ChunkStep::Trailer:
                // Trailer fields are read and dropped; the empty line ends the body.
                buffer_.consume(lineBytes);
                if (line.empty()) return ParseResult::Complete;
                trailerBytes_ += lineBytes;
                continue;
            case ChunkStep::Data:
                break;
        }
        buffer_.consume(lineBytes);
    }
}

bool ConnectionData::clientKeepsAlive() const {
    const std::string* connection = header("Connection");
    // A list of options ("keep-alive, Upgrade"): only the two words matter.
    auto says = [connection](std::string_view word) {
        if (!connection) return false;
        std::string_view rest = *connection;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            if (Util::equalsIgnoringCase(Util::trim(rest.substr(0, comma)), word)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return false;
    };
    if (version == "HTTP/1.1") return !says("close");
    return version == "HTTP/1.0" && says("keep-alive");
}

void ConnectionData::nextRequest() {
    static_cast<Request&>(*this) = Request();
    head_.restart();
    headersParsed_ = false;
    complete_ = false;
    refusalStatus_ = 0;
    framing_ = BodyFraming{};
    chunkStep_ = ChunkStep::Size;
    chunkLeft_ = 0;
    trailerBytes_ = 0;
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
        case 400:
            text = "400 Bad Request";
            break;
        case 401:
            text = "401 Authorization Required";
            break;
        case 403:
            text = "403 Forbidden";
            break;
        case 404:
            text = "404 Not Found";
            break;
        case 413:
            text = "413 Content Too Large";
            break;
        case 431:
            text = "431 Request Header Fields Too Large";
            break;
        case 501:
            text = "501 Not Implemented";
            break;
        case 503:
            text = "503 Service Unavailable";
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
