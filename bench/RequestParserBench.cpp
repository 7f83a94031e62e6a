// Parsing one typical request head (a browser's GET of a camera's status: 12 header fields, Basic
// credentials, a query of 3 pairs; 543 bytes) with the servers' parser, a fresh one per request as
// each connection makes its own (BM_RequestHead), beside Debian's C HTTP parser collecting the URL
// and the header fields into a map on the same bytes (BM_RequestHead_Peer). Ours also splits the
// query and decodes the credentials.
#include <benchmark/benchmark.h>

#include <http_parser.h>

#include <map>
#include <string>

#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"

namespace {

using QNLib::HttpServer::ConnectionData;
using QNLib::HttpServer::ParseResult;

const std::string& typicalHead() {
    static const std::string head =
        "GET /qnnvr/status/camera/3?format=json&detail=1&t=1798510015 HTTP/1.1\r\n"
        "Host: 192.168.1.20:8080\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
        "Safari/537.36\r\n"
        "Accept: application/json, text/plain, */*\r\n"
        "Accept-Language: en-GB,en;q=0.9\r\n"
        "Accept-Encoding: gzip, deflate\r\n"
        "Authorization: Basic YWRtaW46OTAwMV9hYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM=\r\n"
        "Connection: close\r\n"
        "Referer: http://192.168.1.20:8080/qn/index.html\r\n"
        "Cache-Control: no-cache\r\n"
        "Pragma: no-cache\r\n"
        "DNT: 1\r\n"
        "Cookie: lang=en; view=grid\r\n"
        "\r\n";
    return head;
}

void BM_RequestHead(benchmark::State& state) {
    const std::string& head = typicalHead();
    for (auto _ : state) {
        ConnectionData data;
        data.buffer().append(head.data(), head.size());
        if (data.parseRequest() != ParseResult::Complete) state.SkipWithError("not complete");
        benchmark::DoNotOptimize(data.headers.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(head.size()));
}
BENCHMARK(BM_RequestHead);

struct PeerRequest {
    std::string url;
    std::map<std::string, std::string> headers;
    std::string field;
    std::string value;
    bool done = false;

    void flushField() {
        if (!field.empty()) headers[field] = value;
        field.clear();
        value.clear();
    }
};

http_parser_settings peerSettings() {
    http_parser_settings s;
    http_parser_settings_init(&s);
    s.on_url = [](http_parser* p, const char* at, size_t n) {
        static_cast<PeerRequest*>(p->data)->url.append(at, n);
        return 0;
    };
    s.on_header_field = [](http_parser* p, const char* at, size_t n) {
        auto* r = static_cast<PeerRequest*>(p->data);
        if (!r->value.empty()) r->flushField();
        r->field.append(at, n);
        return 0;
    };
    s.on_header_value = [](http_parser* p, const char* at, size_t n) {
        static_cast<PeerRequest*>(p->data)->value.append(at, n);
        return 0;
    };
    s.on_headers_complete = [](http_parser* p) {
        auto* r = static_cast<PeerRequest*>(p->data);
        r->flushField();
        r->done = true;
        return 0;
    };
    return s;
}

void BM_RequestHead_Peer(benchmark::State& state) {
    const std::string& head = typicalHead();
    const http_parser_settings settings = peerSettings();
    for (auto _ : state) {
        PeerRequest request;
        http_parser parser;
        http_parser_init(&parser, HTTP_REQUEST);
        parser.data = &request;
        http_parser_execute(&parser, &settings, head.data(), head.size());
        if (!request.done) state.SkipWithError("not complete");
        benchmark::DoNotOptimize(request.headers.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(head.size()));
}
BENCHMARK(BM_RequestHead_Peer);

}  // namespace
