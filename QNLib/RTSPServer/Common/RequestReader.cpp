// The RTSP request parser and the skipping of interleaved frames and request bodies.
#include "QNLib/RTSPServer/Common/RequestReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"
#include "QNLib/Network/RTP/InterleavedFraming.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"
#include "QNLib/Util/Strings.h"

namespace QNLib::RtspServer {
namespace {

// Storage kept free after the data for the next read.
constexpr size_t kMinFreeRoom = 4096;

const HttpServer::HeadRules kRtspRules{.version = "RTSP/1.0", .needsHeaderLine = true, .strictNames = false,
                                       .chunked = false, .maxBody = RequestReader::kMaxBodyBytes};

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
    while (blanks < buffer_.size() && Util::isSpace(static_cast<char>(buffer_.data()[blanks]))) ++blanks;
    if (blanks > 0) {
        buffer_.consume(blanks);
        head_.restart();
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
        head_.restart();
        return Item::Frame;
    }
    return readHead(request);
}

RequestReader::Item RequestReader::readHead(HttpServer::Request& request) {
    switch (head_.scan(buffer_.data(), buffer_.size())) {
        case HttpServer::HeadReader::Scan::NeedMore:
            return buffer_.size() >= buffer_.maxSize() ? Item::Close : Item::NeedMore;
        case HttpServer::HeadReader::Scan::TooLarge:
        case HttpServer::HeadReader::Scan::Nul:
            return Item::Close;
        case HttpServer::HeadReader::Scan::Found:
            break;
    }
    const std::string head(reinterpret_cast<const char*>(buffer_.data()), head_.headLength());
    // Only the blank line that ends the head goes: what follows is the body, or the next message,
    // whose leading white space next() skips.
    buffer_.consume(head_.headBytes());
    head_.restart();

    request.headers.clear();
    request.body.clear();
    request.query.clear();
    request.queryParams.clear();
    request.userId = -1;
    request.role = 0;
    request.user = AutoContainer();
    HttpServer::BodyFraming framing;
    const HttpServer::HeadFault fault = head_.read(head, kRtspRules, request, framing);
    switch (fault) {
        case HttpServer::HeadFault::None:
            break;
        case HttpServer::HeadFault::ConflictingLengths:
        case HttpServer::HeadFault::LengthWithTransferEncoding:
        case HttpServer::HeadFault::UnsupportedTransferCoding:
            logErrorString(__FILE__, __LINE__, HttpServer::faultText(fault),
                           Util::clippedForLog(request.url).c_str());
            refusalStatus_ = HttpServer::faultStatus(fault);
            return Item::Refused;
        default:
            return Item::Close;
    }
    std::string scheme, host, path;
    int port = 0;
    if (String::splitUrl(request.url, scheme, host, path, port, 554) != 0) return Item::Close;
    request.query = path;
    skip_ = static_cast<size_t>(framing.length);
    return Item::Request;
}

}  // namespace QNLib::RtspServer
