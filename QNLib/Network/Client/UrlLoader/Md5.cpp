// MD5 through OpenSSL 3's EVP interface; the old MD5_* functions are deprecated there.
#include "QNLib/Network/Client/UrlLoader/Md5.h"

#include <algorithm>

#include <openssl/evp.h>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Util {

namespace {
constexpr size_t kMd5Length = 16;
}  // namespace

std::vector<uint8_t> md5Digest(const void* bytes, size_t length) {
    // Sized before the call because EVP_Digest writes straight into this storage.
    std::vector<uint8_t> digest(kMd5Length, 0);
    unsigned int written = 0;
    static const uint8_t kNothing = 0;
    // An empty vector's data() may be null; with length 0 the call gets the address of kNothing
    // instead, and no byte of it is hashed.
    if (EVP_Digest(length > 0 ? bytes : &kNothing, length, digest.data(), &written, EVP_md5(), nullptr) !=
            1 ||
        written != kMd5Length) {
        // Only a provider without MD5 (a FIPS-only configuration) refuses it.
        logError(__FILE__, __LINE__, "MD5 digest refused by OpenSSL", nullptr);
        // Clears whatever a refused call may have left, so callers still get 16 bytes.
        std::fill(digest.begin(), digest.end(), 0);
    }
    return digest;
}

std::vector<uint8_t> md5Digest(const std::string& text) {
    // The length comes from size(), so embedded zero bytes are hashed too and the terminator is
    // not.
    return md5Digest(text.data(), text.size());
}

std::vector<uint8_t> md5Digest(const std::vector<uint8_t>& bytes) {
    return md5Digest(bytes.data(), bytes.size());
}

std::vector<uint8_t> md5DigestOfBytes(const std::vector<uint8_t>& bytes) {
    return md5Digest(bytes.data(), bytes.size());
}

std::string md5Hex(const void* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    const auto digest = md5Digest(bytes, length);
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const uint8_t b : digest) {
        // Two digits for each byte, high half first: 0x0a gives "0a", which keeps the text at 32
        // characters.
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0f]);
    }
    return hex;
}

std::string md5Hex(const std::string& text) {
    return md5Hex(text.data(), text.size());
}

std::string md5Base64(const std::string& text) {
    const auto digest = md5Digest(text);
    // Encodes the raw digest, not its hexadecimal text: 15 bytes fill 20 characters and the last
    // byte gives two more plus "==".
    return String::base64Encode(digest.data(), digest.size());
}

}  // namespace QNLib::Util
