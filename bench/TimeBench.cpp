// Writing and reading RFC 3339 texts with milliseconds: ours (the fixed forms written and read
// digit by digit, with the range and shape checks) beside the C library (gmtime_r and strftime,
// strptime and timegm) on the same 1024 times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "QNLib/Util/QNTime.h"

namespace {

constexpr int64_t kUnixOf2001 = 978307200;

const std::vector<double>& reftimes() {
    static const std::vector<double> times = [] {
        std::mt19937_64 rng(2015);
        std::vector<double> v;
        for (int i = 0; i < 1024; ++i)  // 2001 to 2031, with milliseconds
            v.push_back(static_cast<double>(rng() % 946'080'000'000ULL) / 1000.0);
        return v;
    }();
    return times;
}

const std::vector<std::string>& texts() {
    static const std::vector<std::string> t = [] {
        std::vector<std::string> v;
        for (const double r : reftimes()) v.push_back(QNLib::Util::ReftimeTo3339Z(r));
        return v;
    }();
    return t;
}

std::string peerFormat(double reftime) {
    const auto whole = static_cast<int64_t>(reftime);
    const auto ms = static_cast<int>((reftime - static_cast<double>(whole)) * 1000.0);
    const time_t secs = static_cast<time_t>(whole + kUnixOf2001);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03dZ", ms);
    return buf;
}

double peerParse(const std::string& text) {
    std::tm tm{};
    const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!rest) return 0;
    double fraction = 0;
    if (*rest == '.') {
        double scale = 0.1;
        for (++rest; *rest >= '0' && *rest <= '9'; ++rest, scale /= 10) fraction += (*rest - '0') * scale;
    }
    return static_cast<double>(timegm(&tm) - kUnixOf2001) + fraction;
}

void BM_ReftimeTo3339Z(benchmark::State& state) {
    const auto& times = reftimes();
    for (auto _ : state)
        for (const double t : times) benchmark::DoNotOptimize(QNLib::Util::ReftimeTo3339Z(t));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(times.size()));
}

void BM_ReftimeTo3339Z_Peer(benchmark::State& state) {
    const auto& times = reftimes();
    for (auto _ : state)
        for (const double t : times) benchmark::DoNotOptimize(peerFormat(t));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(times.size()));
}

void BM_Parse3339(benchmark::State& state) {
    const auto& in = texts();
    for (auto _ : state) {
        for (const auto& text : in) {
            double reftime = 0;
            benchmark::DoNotOptimize(QNLib::Util::parse3339(text, reftime));
            benchmark::DoNotOptimize(reftime);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

void BM_Parse3339_Peer(benchmark::State& state) {
    const auto& in = texts();
    for (auto _ : state)
        for (const auto& text : in) benchmark::DoNotOptimize(peerParse(text));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

}  // namespace

BENCHMARK(BM_ReftimeTo3339Z);
BENCHMARK(BM_ReftimeTo3339Z_Peer);
BENCHMARK(BM_Parse3339);
BENCHMARK(BM_Parse3339_Peer);
