// The loaders' reply parser on any bytes, split into reads where the input says: the first byte
// gives the number of splits (0 to 15), each split then takes two bytes (the length of that read,
// little-endian), and the rest is the reply. The split reply must give what the whole reply gives,
// and so must the reply fed byte by byte while it is short. The seeds are a Content-Length reply,
// a chunked one, a multipart stream, an RTSP answer, raw picture bytes and a 401 Digest challenge.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QNLib/Network/Client/UrlLoader/HttpLoaderParser.h"
#include "fuzz/SplitInput.h"

namespace {

using QNLib::Network::Client::HttpLoaderParser;
using QNLib::Util::CircularBuffer;

struct Outcome {
    int error = 0;
    bool headersComplete = false;
    bool chunked = false;
    bool multipart = false;
    bool lastChunk = false;
    uint64_t expectedLength = 0;
    int status = 0;
    size_t headerLength = 0;
    uint64_t contentLength = 0;
    std::string boundary;
    std::map<std::string, std::string> headers;
    std::vector<std::string> headerLines;
    std::string responseData;
    bool completeAtClose = false;

    bool operator==(const Outcome&) const = default;
};

Outcome feed(const uint8_t* reply, size_t size, const std::vector<size_t>& pieces) {
    HttpLoaderParser parser;
    CircularBuffer receive(16 * 1024 * 1024, HttpLoaderParser::kMinFreeSize);
    Outcome out;
    size_t pos = 0;
    for (size_t piece = 0; pos < size;) {
        size_t n = piece < pieces.size() ? pieces[piece++] : size - pos;
        if (n == 0) n = 1;
        if (n > size - pos) n = size - pos;
        if (receive.append(reply + pos, n) != 0) __builtin_trap();
        pos += n;
        if (!parser.areResponseHeadersComplete() || parser.isChunked()) {
            out.error = parser.parse(receive);
            if (out.error != 0) break;
        }
        // The loader completes here; the bytes after it are never parsed.
        const CircularBuffer& data = parser.isChunked() ? parser.getBody() : receive;
        if (parser.getExpectedLength() != 0 && data.size() >= parser.getExpectedLength()) break;
    }
    out.headersComplete = parser.areResponseHeadersComplete();
    out.chunked = parser.isChunked();
    out.multipart = parser.isMultipart();
    out.lastChunk = parser.isLastChunkSeen();
    out.expectedLength = parser.getExpectedLength();
    out.status = parser.getStatusCode();
    out.headerLength = parser.getHeaderLength();
    out.contentLength = parser.getContentLength();
    out.boundary = parser.getBoundary();
    out.headers = parser.getHeaders();
    out.headerLines = parser.getHeaderLines();
    const CircularBuffer& data = parser.isChunked() ? parser.getBody() : receive;
    if (out.error == 0) {
        out.responseData = data.toString();
        // A completed reply keeps the bytes up to its length; the loader stops reading there.
        if (out.expectedLength != 0 && out.responseData.size() > out.expectedLength) {
            out.responseData.resize(static_cast<size_t>(out.expectedLength));
        }
    }
    out.completeAtClose = parser.isCompleteAtClose(data.size());
    if (parser.isFailed() && out.completeAtClose) __builtin_trap();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QNFuzz::checkSplitReads(data, size, feed);
    return 0;
}
