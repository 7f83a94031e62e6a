// The RTSP server's request reader on any bytes, split into reads where the input says (see
// SplitInput.h): the requests it hands on, the frames it skips and where it gives up must be the
// same however the bytes arrive, and it never holds more than its buffer's limit.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QNLib/RTSPServer/Common/RequestReader.h"
#include "fuzz/SplitInput.h"

namespace {

using QNLib::RtspServer::RequestReader;

struct Item {
    RequestReader::Item kind = RequestReader::Item::NeedMore;
    std::string method;
    std::string url;
    std::string path;
    QNLib::HttpServer::HeaderMap headers;
    std::string user;
    std::string password;

    bool operator==(const Item&) const = default;
};

std::vector<Item> feed(const uint8_t* bytes, size_t size, const std::vector<size_t>& pieces) {
    RequestReader reader;
    QNLib::HttpServer::Request request;
    std::vector<Item> items;
    size_t pos = 0;
    for (size_t piece = 0; pos < size;) {
        size_t n = piece < pieces.size() ? pieces[piece++] : size - pos;
        if (n == 0) n = 1;
        if (n > size - pos) n = size - pos;
        const size_t room = reader.prepareReadRoom();
        if (room == 0) __builtin_trap();  // the reader closes before its buffer is full
        if (n > room) n = room;
        if (reader.buffer().append(bytes + pos, n) != 0) __builtin_trap();
        pos += n;
        for (;;) {
            const RequestReader::Item kind = reader.next(request);
            if (reader.buffer().size() > RequestReader::kMaxBufferedBytes) __builtin_trap();
            if (kind == RequestReader::Item::NeedMore) break;
            Item item;
            item.kind = kind;
            if (kind == RequestReader::Item::Request) {
                item.method = request.method;
                item.url = request.url;
                item.path = request.query;
                item.headers = request.headers;
                item.user = request.credentials.user;
                item.password = request.credentials.passw;
                if (item.method.empty() || item.url.empty()) __builtin_trap();
            }
            items.push_back(item);
            if (kind == RequestReader::Item::Close || kind == RequestReader::Item::Refused) return items;
        }
    }
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QNFuzz::checkSplitReads(data, size, feed);
    return 0;
}
