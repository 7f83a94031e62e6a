// The query-string split on any text: it refuses exactly the texts with a "%" not followed by two
// hexadecimal digits; without any "%", every name and value it keeps is a non-empty piece of the
// text without "&" or "=", found in it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/HttpServer/Common/Request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    bool ok = false;
    const auto params = QNLib::HttpServer::Request::parseQueryString(query, &ok);
    bool wellFormed = true;
    for (size_t i = 0; i < query.size(); ++i) {
        if (query[i] != '%') continue;
        wellFormed = wellFormed && i + 2 < query.size() && std::isxdigit(static_cast<unsigned char>(query[i + 1])) &&
                     std::isxdigit(static_cast<unsigned char>(query[i + 2]));
    }
    if (ok != wellFormed || (!ok && !params.empty())) __builtin_trap();
    if (query.find('%') != std::string::npos) return 0;
    for (const auto& [name, value] : params) {
        if (name.empty() || value.empty()) __builtin_trap();
        if (name.find_first_of("&=") != std::string::npos || value.find_first_of("&=") != std::string::npos) {
            __builtin_trap();
        }
        if (query.find(name) == std::string::npos || query.find(value) == std::string::npos) __builtin_trap();
    }
    return 0;
}
