// MD5 digests through OpenSSL's EVP interface, for Digest authentication, the recorder's stored
// password hashes and the machine identity. Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QNLib::Util {

// The 16-byte MD5 digest. Never fails: should OpenSSL refuse the digest (a FIPS-only provider),
// the refusal is logged and 16 zero bytes come back.
std::vector<uint8_t> md5Digest(const void* bytes, size_t length);
std::vector<uint8_t> md5Digest(const std::string& text);
std::vector<uint8_t> md5Digest(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> md5DigestOfBytes(const std::vector<uint8_t>& bytes);

// The 32 lower-case hexadecimal digits of the MD5 digest, the form Digest authentication hashes.
std::string md5Hex(const void* bytes, size_t length);
std::string md5Hex(const std::string& text);

// The standard Base64 text of the 16-byte MD5 digest: 24 characters ending in "==".
std::string md5Base64(const std::string& text);

}  // namespace QNLib::Util
