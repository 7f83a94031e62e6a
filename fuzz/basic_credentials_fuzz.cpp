// The reader of Basic Authorization values on any text: accepted credentials joined by one ":"
// give back the decoded text, and the user name holds no ":".
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Container/QNString.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    QNLib::Credentials credentials;
    if (QNLib::HttpServer::readBasicCredentials(value, credentials) != 0) {
        if (!credentials.user.empty() || !credentials.passw.empty()) __builtin_trap();
        return 0;
    }
    if (credentials.user.find(':') != std::string::npos) __builtin_trap();
    // The second word, decoded, is the pair.
    const char* blanks = " \t\r\n\v\f";
    const size_t first = value.find_first_not_of(blanks);
    const size_t start = value.find_first_not_of(blanks, value.find_first_of(blanks, first));
    const size_t end = value.find_last_not_of(blanks);
    const auto decoded = QNLib::String::base64Decode(value.substr(start, end + 1 - start));
    if (std::string(decoded.begin(), decoded.end()) != credentials.user + ":" + credentials.passw)
        __builtin_trap();
    return 0;
}
