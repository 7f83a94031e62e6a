// 64 MiB through the receive buffer in 4 KiB socket-sized reads, each consumed once a backlog
// (bytes a parser waits on) has built up, beside a std::vector that appends at the back and
// erases from the front. The argument is the backlog in bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "QNLib/Util/QNCircularBuffer.h"

namespace {

constexpr size_t kChunk = 4096;
constexpr size_t kTotal = 64u << 20;

void BM_CircularBuffer(benchmark::State& state) {
    const auto backlog = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> chunk(kChunk, 0x5a);
    QNLib::Util::CircularBuffer buffer(16u << 20, kChunk);
    for (auto _ : state) {
        for (size_t done = 0; done < kTotal; done += kChunk) {
            std::memcpy(buffer.writePtr(), chunk.data(), kChunk);  // the socket's read
            if (buffer.commit(kChunk) != 0) state.SkipWithError("buffer full");
            if (buffer.size() >= backlog + kChunk) buffer.consume(kChunk);
        }
        benchmark::DoNotOptimize(buffer.data());
        buffer.clear();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotal));
}

void BM_CircularBuffer_Peer(benchmark::State& state) {
    const auto backlog = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> chunk(kChunk, 0x5a);
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        for (size_t done = 0; done < kTotal; done += kChunk) {
            buffer.insert(buffer.end(), chunk.begin(), chunk.end());
            if (buffer.size() >= backlog + kChunk) buffer.erase(buffer.begin(), buffer.begin() + kChunk);
        }
        benchmark::DoNotOptimize(buffer.data());
        buffer.clear();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotal));
}

}  // namespace

BENCHMARK(BM_CircularBuffer)->Arg(0)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(BM_CircularBuffer_Peer)->Arg(0)->Arg(64 * 1024)->Arg(1024 * 1024);
