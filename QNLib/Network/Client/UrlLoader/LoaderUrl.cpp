// Percent-encoding of request URLs and their form for log lines.
#include "QNLib/Network/Client/UrlLoader/LoaderUrl.h"

#include <cctype>

#include "QNLib/Container/QNString.h"

namespace QNLib::Network::Client {
namespace {

// The cast matters: std::isxdigit is undefined for a negative char, which a byte above 0x7F can
// be.
bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void replaceEvery(std::string& text, const std::string& secret, const std::string& mask) {
    // An empty secret matches at every position, so the loop below would insert masks without end.
    if (secret.empty()) return;
    // Each search resumes behind the inserted mask, so a secret such as "*" is not found again
    // inside it.
    for (size_t pos = text.find(secret); pos != std::string::npos;
         pos = text.find(secret, pos + mask.size())) {
        text.replace(pos, secret.size(), mask);
    }
}

}  // namespace

std::string encodeUrlData(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            // High four bits first: "&" is 0x26 and becomes "%26".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string encodeWholeUrl(const std::string& url) {
    std::string out;
    out.reserve(url.size());
    size_t from = 0;
    for (size_t i = 0; i + 2 < url.size(); ++i) {
        if (url[i] == '%' && isHexDigit(url[i + 1]) && isHexDigit(url[i + 2])) {
            // Encodes the text since the last escape, then copies the escape untouched. For "a
            // b%20c" that is "a b" at i = 3; from then becomes 6, and "c" is left for the call
            // after the loop.
            out += String::urlEncode(url.substr(from, i - from), "@#+");
            out.append(url, i, 3);
            i += 2;
            from = i + 1;
        }
    }
    // After an escape at the very end, from equals the size and substr gives an empty string.
    out += String::urlEncode(url.substr(from), "@#+");
    return out;
}

std::string urlForLog(const std::string& url, const Credentials& credentials) {
    std::string text = url;
    const size_t schemeEnd = text.find("://");
    const size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    const size_t at = text.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at != std::string::npos && at >= authorityStart) text.erase(authorityStart, at + 1 - authorityStart);
    const std::string& password = credentials.passw;
    const std::string mask = "***";
    // The escaped forms first: a raw password may be part of one.
    replaceEvery(text, encodeUrlData(password), mask);
    replaceEvery(text, String::urlEncode(password, "@#+"), mask);
    replaceEvery(text, String::urlEncode(password), mask);
    replaceEvery(text, password, mask);
    return text;
}

}  // namespace QNLib::Network::Client
