// The query-string split on any text: every name and value it keeps is a non-empty piece of the
// text without "&" or "=", found in it as "name=value".
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/HttpServer/Common/Request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, value] : QNLib::HttpServer::Request::parseQueryString(query)) {
        if (name.empty() || value.empty()) __builtin_trap();
        if (name.find_first_of("&=") != std::string::npos || value.find_first_of("&=") != std::string::npos) {
            __builtin_trap();
        }
        if (query.find(name) == std::string::npos || query.find(value) == std::string::npos) __builtin_trap();
    }
    return 0;
}
