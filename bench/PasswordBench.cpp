// What one request's password check costs: the full check of a stored hash, and a repeated
// check that the cache of successful checks answers.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <array>
#include <string>

#include "QNLib/Recorder/Auth/PasswordHash.h"

namespace A = QNLib::Recorder::Auth;

namespace {
const std::string kPassword = "correct horse battery staple";
}

static void BM_PasswordCheck(benchmark::State& state) {
    const std::string stored = A::hashPassword(kPassword);
    for (auto _ : state) {
        benchmark::DoNotOptimize(A::checkPassword(kPassword, stored));
    }
}
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMillisecond);

// The same derivation alone: what the stored form adds to OpenSSL's PBKDF2.
static void BM_PasswordCheck_Peer(benchmark::State& state) {
    const std::array<unsigned char, 16> salt{};
    std::array<unsigned char, 32> out{};
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), salt.data(), salt.size(),
                          A::kIterations, EVP_sha256(), out.size(), out.data());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PasswordCheck_Peer)->Unit(benchmark::kMillisecond);

static void BM_PasswordCacheHit(benchmark::State& state) {
    const std::string stored = A::hashPassword(kPassword);
    A::PasswordCheckCache cache;
    // A full cache, as on a recorder with many clients.
    for (int user = 1; user < static_cast<int>(A::PasswordCheckCache::kCapacity); ++user)
        cache.add(user, stored, kPassword + std::to_string(user));
    cache.add(0, stored, kPassword);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.contains(0, stored, kPassword));
    }
}
BENCHMARK(BM_PasswordCacheHit)->Unit(benchmark::kMicrosecond);
