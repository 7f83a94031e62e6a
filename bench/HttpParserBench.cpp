// Reply parsing throughput of the loaders' parser (BM_X) beside Debian's C HTTP parser
// (BM_X_Peer) on the same bytes in memory: a reply with 20 header fields and a 64 KiB or 4 MiB
// body framed by Content-Length, 4 MiB chunked in 4 KiB and in 64-byte chunks, and the header
// block of a multipart stream. Both sides take the reply in 64 KiB reads copied into their receive
// buffer, as from a socket, collect the header fields into a map and keep the (de-chunked) body.
// BM_HeaderBlockVsPoco puts our parser beside POCO's HTTPResponse::read on the header block alone,
// read from an in-memory stream.
#include <benchmark/benchmark.h>

#include <http_parser.h>

#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Network/Client/UrlLoader/HttpLoaderParser.h"

namespace {

using QNLib::Network::Client::HttpLoaderParser;
using QNLib::Util::CircularBuffer;

constexpr size_t kReadSize = 64 * 1024;  // one socket read
constexpr size_t kPage = 4096;

// Bytes placed at a chosen offset within a 4 KiB page. A copy whose source and destination lie
// a few bytes apart modulo 4 KiB runs several times slower on some processors (4K aliasing), so
// every copy in the timed loops goes between buffers at the same page offset, for both sides.
class PageBuffer {
public:
    PageBuffer(size_t size, size_t pageOffset) : storage_(new char[size + 2 * kPage]) {
        const auto base = reinterpret_cast<uintptr_t>(storage_.get());
        data_ = storage_.get() + ((kPage - base % kPage) % kPage) + pageOffset % kPage;
    }
    PageBuffer(const std::string& bytes, size_t pageOffset) : PageBuffer(bytes.size(), pageOffset) {
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    char* data() const { return data_; }

private:
    std::unique_ptr<char[]> storage_;
    char* data_;
};

size_t pageOffsetOf(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % kPage;
}

// Texts are built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
std::string headerFields(int count) {
    static const char* const kNames[] = {"Server",           "Date",
                                         "Cache-Control",    "Pragma",
                                         "Expires",          "Last-Modified",
                                         "Accept-Ranges",    "Vary",
                                         "X-Frame-Options",  "X-Content-Type-Options",
                                         "X-XSS-Protection", "Access-Control-Allow-Origin",
                                         "Set-Cookie",       "ETag",
                                         "Keep-Alive"};
    std::string fields;
    for (int i = 0; i < count; ++i) {
        fields += kNames[i % 15];
        if (i >= 15) {
            fields += "-";
            fields += std::to_string(i);
        }
        fields += ": value-";
        fields += std::to_string(i);
        fields += " of a camera's reply\r\n";
    }
    return fields;
}

std::string body(size_t size) {
    std::string b(size, '\0');
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>('a' + i % 26);
    return b;
}

// 20 header fields in all: the status line, 17 fields, Content-Type, Content-Length (or
// Transfer-Encoding).
std::string lengthReply(size_t bodySize) {
    std::string reply = "HTTP/1.1 200 OK\r\n";
    reply += headerFields(18);
    reply += "Content-Type: image/jpeg\r\nContent-Length: ";
    reply += std::to_string(bodySize);
    reply += "\r\n\r\n";
    reply += body(bodySize);
    return reply;
}

std::string chunkedReply(size_t bodySize, size_t chunkSize) {
    std::string reply = "HTTP/1.1 200 OK\r\n";
    reply += headerFields(18);
    reply += "Content-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string data = body(bodySize);
    char line[32];
    for (size_t pos = 0; pos < data.size(); pos += chunkSize) {
        const size_t n = std::min(chunkSize, data.size() - pos);
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        reply += line;
        reply.append(data, pos, n);
        reply += "\r\n";
    }
    reply += "0\r\n\r\n";
    return reply;
}

const std::string& multipartHeaderBlock() {
    static const std::string block = [] {
        std::string b = "HTTP/1.1 200 OK\r\n";
        b += headerFields(18);
        b +=
            "Content-Type: multipart/x-mixed-replace; boundary=\"--myboundary\"\r\nConnection: close\r\n\r\n";
        return b;
    }();
    return block;
}

// Ours, as the loader drives it: read into the receive buffer's free space, parse while the
// header block is open or the reply is chunked, stop when the expected length is reached.
size_t parseOurs(HttpLoaderParser& parser, CircularBuffer& receive, const char* reply, size_t size) {
    parser.reset();
    receive.clear();
    for (size_t pos = 0; pos < size;) {
        const size_t n = std::min({kReadSize, receive.freeSpace(), size - pos});
        std::memcpy(receive.writePtr(), reply + pos, n);
        if (receive.commit(n) != 0) return 0;
        pos += n;
        if (!parser.areResponseHeadersComplete() || parser.isChunked()) {
            if (parser.parse(receive) != 0) return 0;
        }
        const CircularBuffer& data = parser.isChunked() ? parser.getBody() : receive;
        if (parser.getExpectedLength() != 0 && data.size() >= parser.getExpectedLength()) return data.size();
    }
    return parser.getHeaders().size();
}

// The peer: the same reads into a fixed buffer, header fields into a map, the body appended.
struct PeerState {
    explicit PeerState(size_t capacity) : body(capacity, 0) {}
    std::map<std::string, std::string> headers;
    std::string field;
    std::string value;
    bool inValue = false;
    PageBuffer body;
    size_t bodySize = 0;
    bool headersDone = false;
    bool done = false;

    void flushField() {
        if (!field.empty()) headers[field] = value;
        field.clear();
        value.clear();
        inValue = false;
    }
};

http_parser_settings peerSettings(bool stopAtHeaders) {
    http_parser_settings s;
    http_parser_settings_init(&s);
    s.on_header_field = [](http_parser* p, const char* at, size_t n) {
        auto* st = static_cast<PeerState*>(p->data);
        if (st->inValue) st->flushField();
        st->field.append(at, n);
        return 0;
    };
    s.on_header_value = [](http_parser* p, const char* at, size_t n) {
        auto* st = static_cast<PeerState*>(p->data);
        st->inValue = true;
        st->value.append(at, n);
        return 0;
    };
    s.on_body = [](http_parser* p, const char* at, size_t n) {
        auto* st = static_cast<PeerState*>(p->data);
        std::memcpy(st->body.data() + st->bodySize, at, n);
        st->bodySize += n;
        return 0;
    };
    s.on_message_complete = [](http_parser* p) {
        static_cast<PeerState*>(p->data)->done = true;
        return 0;
    };
    if (stopAtHeaders) {
        s.on_headers_complete = [](http_parser* p) {
            auto* st = static_cast<PeerState*>(p->data);
            st->flushField();
            st->headersDone = true;
            return 1;  // no body: the block alone is measured
        };
    } else {
        s.on_headers_complete = [](http_parser* p) {
            auto* st = static_cast<PeerState*>(p->data);
            st->flushField();
            st->headersDone = true;
            return 0;
        };
    }
    return s;
}

size_t parsePeer(const http_parser_settings& settings, PeerState& state, const PageBuffer& readBuffer,
                 const char* reply, size_t size) {
    http_parser parser;
    http_parser_init(&parser, HTTP_RESPONSE);
    parser.data = &state;
    state.headers.clear();
    state.bodySize = 0;
    state.headersDone = state.done = false;
    for (size_t pos = 0; pos < size && !state.done;) {
        const size_t n = std::min(kReadSize, size - pos);
        std::memcpy(readBuffer.data(), reply + pos, n);
        const size_t used = http_parser_execute(&parser, &settings, readBuffer.data(), n);
        if (parser.http_errno != HPE_OK || used != n) break;
        pos += n;
    }
    return state.bodySize + state.headers.size();
}

void runOurs(benchmark::State& st, const std::string& text) {
    HttpLoaderParser parser;
    CircularBuffer receive(16 * 1024 * 1024, HttpLoaderParser::kMinFreeSize);
    // The first pass grows the buffers to their working size; the reads then start at the
    // storage's front.
    if (parseOurs(parser, receive, text.data(), text.size()) == 0) st.SkipWithError("reply not parsed");
    receive.clear();
    const PageBuffer reply(text, pageOffsetOf(receive.writePtr()));
    for (auto _ : st) benchmark::DoNotOptimize(parseOurs(parser, receive, reply.data(), text.size()));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}

void runPeer(benchmark::State& st, const std::string& text, bool stopAtHeaders) {
    const http_parser_settings settings = peerSettings(stopAtHeaders);
    PeerState state(text.size());
    const PageBuffer readBuffer(kReadSize, 0);
    const PageBuffer reply(text, 0);
    parsePeer(settings, state, readBuffer, reply.data(), text.size());
    if (!state.headersDone) st.SkipWithError("reply not parsed by the peer");
    for (auto _ : st)
        benchmark::DoNotOptimize(parsePeer(settings, state, readBuffer, reply.data(), text.size()));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_LengthReply(benchmark::State& st) {
    runOurs(st, lengthReply(static_cast<size_t>(st.range(0))));
}
void BM_LengthReply_Peer(benchmark::State& st) {
    runPeer(st, lengthReply(static_cast<size_t>(st.range(0))), false);
}
BENCHMARK(BM_LengthReply)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_LengthReply_Peer)->Arg(64 << 10)->Arg(4 << 20);

void BM_Chunked4MiB(benchmark::State& st) {
    runOurs(st, chunkedReply(4 << 20, static_cast<size_t>(st.range(0))));
}
void BM_Chunked4MiB_Peer(benchmark::State& st) {
    runPeer(st, chunkedReply(4 << 20, static_cast<size_t>(st.range(0))), false);
}
BENCHMARK(BM_Chunked4MiB)->Arg(4096)->Arg(64);
BENCHMARK(BM_Chunked4MiB_Peer)->Arg(4096)->Arg(64);

void BM_MultipartHeaderBlock(benchmark::State& st) {
    runOurs(st, multipartHeaderBlock());
}
void BM_MultipartHeaderBlock_Peer(benchmark::State& st) {
    runPeer(st, multipartHeaderBlock(), true);
}
BENCHMARK(BM_MultipartHeaderBlock);
BENCHMARK(BM_MultipartHeaderBlock_Peer);

// The second peer of the header block, as a figure of its own so the report shows its ratio.
void BM_HeaderBlockVsPoco(benchmark::State& st) {
    runOurs(st, multipartHeaderBlock());
}
void BM_HeaderBlockVsPoco_Peer(benchmark::State& st) {
    const std::string& block = multipartHeaderBlock();
    for (auto _ : st) {
        Poco::MemoryInputStream in(block.data(), block.size());
        Poco::Net::HTTPResponse response;
        response.read(in);
        benchmark::DoNotOptimize(response.getStatus());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_HeaderBlockVsPoco);
BENCHMARK(BM_HeaderBlockVsPoco_Peer);

}  // namespace
