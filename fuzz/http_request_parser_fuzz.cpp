// The servers' request parser on any bytes, split into reads where the input says: the first byte
// gives the number of splits (0 to 15), each split then takes two bytes (the length of that read,
// little-endian), and the rest is the request. The split request must parse as the whole one does,
// and so must the request fed byte by byte while it is short; a body is never above its bound,
// and one with a Content-Length has exactly that length.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"
#include "fuzz/SplitInput.h"

namespace {

using QNLib::HttpServer::ConnectionData;
using QNLib::HttpServer::ParseResult;

struct Outcome {
    ParseResult result = ParseResult::NeedMore;
    std::string method;
    std::string url;
    std::string query;
    std::string body;
    QNLib::HttpServer::HeaderMap headers;
    std::map<std::string, std::string> queryParams;
    std::string user;
    std::string password;

    bool operator==(const Outcome&) const = default;
};

Outcome feed(const uint8_t* request, size_t size, const std::vector<size_t>& pieces) {
    ConnectionData data;
    Outcome out;
    size_t pos = 0;
    for (size_t piece = 0; pos < size;) {
        size_t n = piece < pieces.size() ? pieces[piece++] : size - pos;
        if (n == 0) n = 1;
        if (n > size - pos) n = size - pos;
        // The connection reads no more than the buffer's room.
        const size_t room = data.prepareReadRoom();
        if (room == 0) break;
        if (n > room) n = room;
        if (data.buffer().append(request + pos, n) != 0) __builtin_trap();
        pos += n;
        out.result = data.parseRequest();
        if (out.result != ParseResult::NeedMore) break;
    }
    if (out.result == ParseResult::Complete && data.parseRequest() != ParseResult::AlreadyComplete)
        __builtin_trap();
    if (out.result == ParseResult::Complete) {
        if (data.body.size() > QNLib::HttpServer::kMaxBodyBytes) __builtin_trap();
        const std::string* length = data.header("Content-Length");
        if (length && !data.header("Transfer-Encoding") && length->find(',') == std::string::npos &&
            data.body.size() != std::stoul(*length))
            __builtin_trap();
    }
    out.method = data.method;
    out.url = data.url;
    out.query = data.query;
    out.body = data.body;
    out.headers = data.headers;
    out.queryParams = data.queryParams;
    out.user = data.credentials.user;
    out.password = data.credentials.passw;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QNFuzz::checkSplitReads(data, size, feed);
    return 0;
}
