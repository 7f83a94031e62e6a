// The SHA-256 of some bytes in lower-case hexadecimal, for tests that compare bodies.
#pragma once

#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace QNTest {

inline std::string sha256Hex(const void* bytes, size_t length) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(static_cast<const uint8_t*>(bytes), length, digest);
    std::string out;
    char hex[3];
    for (uint8_t b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

}  // namespace QNTest
