// The RTSP request parser and the skipping of interleaved frames and request bodies.
#include "QNLib/RTSPServer/Common/RequestReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"
#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"
#include "QNLib/Network/RTP/InterleavedFraming.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"

namespace QNLib::RtspServer {
namespace {

// Storage kept free after the data for the next read.
constexpr size_t kMinFreeRoom = 4096;
// A match of findHeaderEnd looks at most this many bytes back from where a later scan starts.
constexpr size_t kHeadEndLookBack = 3;

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Lines split at every CR LF, empty ones kept.
std::vector<std::string_view> splitCrLf(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

// Decimal digits only, at most max.
bool readLength(std::string_view text, int64_t max, int64_t& out) {
    if (text.empty() || text.size() > 10) return false;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > max) return false;
    out = value;
    return true;
}

}  // namespace

RequestReader::RequestReader() : buffer_(kMaxBufferedBytes, kMinFreeRoom) {}

size_t RequestReader::prepareReadRoom() {
    return Network::Client::prepareReceiveRoom(buffer_, kMinFreeRoom);
}

RequestReader::Item RequestReader::next(HttpServer::Request& request) {
    if (skip_ > 0) {
        const size_t drop = std::min(skip_, buffer_.size());
        if (drop > 0) buffer_.consume(drop);
        skip_ -= drop;
        if (skip_ > 0) return Item::NeedMore;
    }
    // White space between messages (a CR LF some players send as a keep-alive) is no head.
    size_t blanks = 0;
    while (blanks < buffer_.size() && isSpace(static_cast<char>(buffer_.data()[blanks]))) ++blanks;
    if (blanks > 0) {
        buffer_.consume(blanks);
        headScanned_ = 0;
    }
    if (buffer_.empty()) return Item::NeedMore;
    int channel = 0;
    size_t length = 0;
    if (buffer_.data()[0] == '$') {
        if (!Network::RTP::readInterleavedHead(buffer_.data(), buffer_.size(), channel, length))
            return Item::NeedMore;
        buffer_.consume(Network::RTP::kInterleavedHeadBytes);
        skip_ = length;
        const size_t drop = std::min(skip_, buffer_.size());
        if (drop > 0) buffer_.consume(drop);
        skip_ -= drop;
        headScanned_ = 0;
        return Item::Frame;
    }
    return readHead(request);
}

RequestReader::Item RequestReader::readHead(HttpServer::Request& request) {
    const char* data = reinterpret_cast<const char*>(buffer_.data());
    const size_t size = buffer_.size();
    const size_t from = headScanned_ > kHeadEndLookBack ? headScanned_ - kHeadEndLookBack : 0;
    const char* bodyStart = nullptr;
    const char* end = String::findHeaderEnd(data + from, size - from, &bodyStart);
    if (end == nullptr) {
        if (std::memchr(data + headScanned_, '\0', size - headScanned_) != nullptr) return Item::Close;
        headScanned_ = size;
        return size >= buffer_.maxSize() ? Item::Close : Item::NeedMore;
    }
    headScanned_ = 0;
    const std::string head(data, static_cast<size_t>(end - data));
    // Only the blank line that ends the head goes: what follows is the body, or the next message,
    // whose leading white space next() skips.
    buffer_.consume(static_cast<size_t>(bodyStart - data));

    const std::vector<std::string_view> lines = splitCrLf(head);
    if (lines.size() < 2) return Item::Close;
    const std::vector<std::string_view> words = HttpServer::splitRequestWords(lines[0]);
    if (words.size() != 3 || words[2] != "RTSP/1.0") return Item::Close;
    std::string scheme, host, path;
    int port = 0;
    if (String::splitUrl(std::string(words[1]), scheme, host, path, port, 554) != 0) return Item::Close;

    request.method = std::string(words[0]);
    request.url = std::string(words[1]);
    request.query = path;
    request.headers.clear();
    request.body.clear();
    request.queryParams.clear();
    request.userId = -1;
    request.role = 0;
    request.user = AutoContainer();
    contentLength_ = 0;
    bool usable = true;
    for (size_t i = 1; i < lines.size(); ++i) usable = parseHeaderLine(lines[i], request) && usable;
    if (!usable) return Item::Close;
    skip_ = static_cast<size_t>(contentLength_);
    return Item::Request;
}

bool RequestReader::parseHeaderLine(std::string_view line, HttpServer::Request& request) {
    if (line.empty()) return true;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        logErrorString(__FILE__, __LINE__, "RTSP header line without a colon",
                       Util::clippedForLog(request.query).c_str());
        return true;
    }
    const std::string name(line.substr(0, colon));
    const std::string_view value = HttpServer::trimWhiteSpace(line.substr(colon + 1));
    if (value.empty()) return true;
    request.headers[name] = std::string(value);
    if (name == "Authorization") {
        // The value is a secret: only the fact is logged. Malformed ones keep what was there.
        if (HttpServer::readBasicCredentials(std::string(value), request.credentials) != 0)
            logErrorString(__FILE__, __LINE__, "RTSP Authorization is not Basic user:password",
                           Util::clippedForLog(request.query).c_str());
    } else if (name == "Content-Length") {
        if (!readLength(value, kMaxBodyBytes, contentLength_)) {
            logErrorString(__FILE__, __LINE__, "RTSP Content-Length not taken",
                           Util::clippedForLog(request.query).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace QNLib::RtspServer
