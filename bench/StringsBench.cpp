// The string functions that every camera exchange runs: URL splitting, Base64 of credentials and
// pictures, the header end of a typical reply, status lines and percent-encoding of request URLs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"

namespace S = QNLib::String;

namespace {

const std::string kUrl = "rtsp://admin:secret@192.168.1.20:554/cam/realmonitor?channel=1&subtype=0";

// A camera's picture reply: a dozen header lines, then the body.
std::string typicalReply() {
    std::string reply =
        "HTTP/1.1 200 OK\r\nServer: Camera Web Server\r\nDate: Fri, 26 Dec 2025 10:00:00 GMT\r\n"
        "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n"
        "Connection: close\r\nAccess-Control-Allow-Origin: *\r\nX-Frame-Options: SAMEORIGIN\r\n"
        "Content-Type: image/jpeg\r\nContent-Length: 65536\r\n\r\n";
    reply.append(65536, '\x5a');
    return reply;
}

std::vector<uint8_t> pictureBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

}  // namespace

static void BM_SplitUrl(benchmark::State& state) {
    std::string scheme, host, path;
    int port = 0;
    for (auto _ : state) benchmark::DoNotOptimize(S::splitUrl(kUrl, scheme, host, path, port, 554));
}
BENCHMARK(BM_SplitUrl);

static void BM_Base64EncodeCredentials(benchmark::State& state) {
    const std::string credentials = "admin:secret";
    for (auto _ : state) benchmark::DoNotOptimize(S::base64Encode(credentials));
}
BENCHMARK(BM_Base64EncodeCredentials);

static void BM_Base64Encode64K(benchmark::State& state) {
    const auto bytes = pictureBytes(64 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(S::base64Encode(bytes.data(), bytes.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Base64Encode64K);

static void BM_Base64Decode64K(benchmark::State& state) {
    const auto bytes = pictureBytes(64 * 1024);
    const std::string text = S::base64Encode(bytes.data(), bytes.size());
    for (auto _ : state) benchmark::DoNotOptimize(S::base64Decode(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode64K);

static void BM_FindHeaderEnd(benchmark::State& state) {
    const std::string reply = typicalReply();
    const char* body = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(S::findHeaderEnd(reply.data(), reply.size(), &body));
}
BENCHMARK(BM_FindHeaderEnd);

static void BM_ParseHttpStatus(benchmark::State& state) {
    const std::vector<std::string> lines = S::splitLines(typicalReply().substr(0, 400));
    int status = 0;
    for (auto _ : state) benchmark::DoNotOptimize(S::parseHttpStatus(lines, status));
}
BENCHMARK(BM_ParseHttpStatus);

static void BM_UrlEncodeRequest(benchmark::State& state) {
    const std::string url = "http://192.168.1.20:80/cgi-bin/snapshot.cgi?user=admin&pwd=a b+c&res=1,2";
    for (auto _ : state) benchmark::DoNotOptimize(S::urlEncode(url, "@#+"));
}
BENCHMARK(BM_UrlEncodeRequest);
