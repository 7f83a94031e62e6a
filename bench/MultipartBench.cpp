// Multipart parse throughput: a 200 MB capture of 1280 x 960 MJPEG written by ffmpeg's mpjpeg
// muxer, and a 200 MB stream in this system's own format of 1280 x 960 H.264, parsed from memory
// in 64 KiB reads through a loader-sized receive buffer, as the camera stream reads its reply.
// The peer is a bare memmem scan for the delimiter over the same reads: the ceiling of any
// multipart reader. The fixtures are made on first use (or taken from QN_MULTIPART_BENCH_DIR, where
// bench/multipart.sh puts them) and never committed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QNLib/Network/InputStreams/MultipartReader.h"
#include "QNLib/Util/QNCircularBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using QNLib::Network::InputStreams::MultipartReader;

constexpr size_t kReadBytes = 64 * 1024;
constexpr const char* kFixtureBytes = "209715200";  // 200 MB

std::filesystem::path fixtureDir() {
    if (const char* dir = std::getenv("QN_MULTIPART_BENCH_DIR")) return dir;
    return std::filesystem::temp_directory_path() / "qn_multipart_bench";
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// bench/multipart.sh makes the same files with the same commands.
bool makeFixtures(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x960:rate=25 ";
    if (!std::filesystem::exists(dir / "mjpeg.mpjpeg") &&
        !run(source + "-c:v mjpeg -q:v 3 -fs " + kFixtureBytes + " -f mpjpeg " + d + "/mjpeg.mpjpeg"))
        return false;
    if (!std::filesystem::exists(dir / "own-h264.stream")) {
        if (!run(source + "-frames:v 250 -c:v libx264 -preset veryfast -b:v 8M -g 25 -bf 0 -f h264 " + d +
                 "/clip.h264"))
            return false;
        if (!run(source + "-frames:v 1 -c:v mjpeg -f image2 " + d + "/picture.jpg")) return false;
        const char* sourceDir = std::getenv("QN_SOURCE_DIR");
        const std::string script =
            std::string(sourceDir ? sourceDir : QN_SOURCE_DIR_FALLBACK) + "/tests/media/own_stream.py";
        if (!run("/usr/bin/python3 " + script + " " + d + "/clip.h264 " + d + "/picture.jpg 1280 960 " + d +
                 "/own-h264.stream " + d + "/own-h264.manifest --only-h264 --min-bytes " + kFixtureBytes))
            return false;
    }
    return true;
}

const Bytes& fixture(const std::string& name) {
    static const bool made = makeFixtures(fixtureDir());
    static std::vector<std::pair<std::string, Bytes>> loaded;
    for (const auto& [n, bytes] : loaded)
        if (n == name) return bytes;
    Bytes bytes;
    if (made) {
        std::ifstream in(fixtureDir() / name, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    loaded.emplace_back(name, std::move(bytes));
    return loaded.back().second;
}

// The body after the head's blank line, as the loader hands it over.
Bytes bodyOf(const Bytes& stream) {
    const std::string_view text(reinterpret_cast<const char*>(stream.data()),
                                std::min<size_t>(stream.size(), 4096));
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return stream;
    return Bytes(stream.begin() + static_cast<long>(end + 4), stream.end());
}

void parse(benchmark::State& state, const Bytes& body, const std::string& boundary) {
    if (body.empty()) {
        state.SkipWithError("no fixture (ffmpeg or the generator failed)");
        return;
    }
    int64_t parts = 0;
    for (auto _ : state) {
        MultipartReader reader(MultipartReader::Framing::Parts, boundary);
        QNLib::Util::CircularBuffer buffer(16 * 1024 * 1024, 4096);
        for (size_t pos = 0; pos < body.size(); pos += kReadBytes) {
            buffer.append(body.data() + pos, std::min(kReadBytes, body.size() - pos));
            size_t consumed = 0;
            reader.read(buffer.data(), buffer.size(), consumed, [&](const QNLib::AutoVideoSample& s) {
                benchmark::DoNotOptimize(s.get());
                ++parts;
                return true;
            });
            if (consumed > 0) buffer.consume(consumed);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
    state.SetItemsProcessed(parts);
    state.counters["parts"] = static_cast<double>(parts) / static_cast<double>(state.iterations());
}

// Delimiters counted with memmem over the same reads; a delimiter split between two reads is
// found by keeping its length minus one byte from the read before.
void scan(benchmark::State& state, const Bytes& body, const std::string& boundary) {
    if (body.empty()) {
        state.SkipWithError("no fixture (ffmpeg or the generator failed)");
        return;
    }
    const std::string delimiter = "--" + boundary;
    int64_t parts = 0;
    for (auto _ : state) {
        Bytes window;
        window.reserve(kReadBytes + delimiter.size());
        for (size_t pos = 0; pos < body.size(); pos += kReadBytes) {
            const size_t n = std::min(kReadBytes, body.size() - pos);
            window.insert(window.end(), body.data() + pos, body.data() + pos + n);
            const uint8_t* p = window.data();
            const uint8_t* end = window.data() + window.size();
            while (const void* hit =
                       memmem(p, static_cast<size_t>(end - p), delimiter.data(), delimiter.size())) {
                ++parts;
                p = static_cast<const uint8_t*>(hit) + delimiter.size();
            }
            const size_t keep =
                std::min(window.size() - static_cast<size_t>(p - window.data()), delimiter.size() - 1);
            window.erase(window.begin(), window.end() - static_cast<long>(keep));
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
    state.SetItemsProcessed(parts);
    state.counters["parts"] = static_cast<double>(parts) / static_cast<double>(state.iterations());
}

void BM_MultipartMjpeg(benchmark::State& state) {
    static const Bytes body = fixture("mjpeg.mpjpeg");  // the capture has no head
    parse(state, body, "ffmpeg");
}

void BM_MultipartMjpeg_Peer(benchmark::State& state) {
    static const Bytes body = fixture("mjpeg.mpjpeg");
    scan(state, body, "ffmpeg");
}

void BM_MultipartOwnH264(benchmark::State& state) {
    static const Bytes body = bodyOf(fixture("own-h264.stream"));
    parse(state, body, "myboundary");
}

void BM_MultipartOwnH264_Peer(benchmark::State& state) {
    static const Bytes body = bodyOf(fixture("own-h264.stream"));
    scan(state, body, "myboundary");
}

}  // namespace

BENCHMARK(BM_MultipartMjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MultipartMjpeg_Peer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MultipartOwnH264)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MultipartOwnH264_Peer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
