// Any bytes as the type id of a path: decoding never grows the text, and the bytes written with
// every one as "%" and two hexadecimal digits (upper or lower case) decode to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QNLib/HttpServer/CRUD/CameraTypesCRUD.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using QNLib::HttpServer::CameraTypesCRUD;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = CameraTypesCRUD::decodeTypeId(text);
    if (decoded.size() > text.size()) std::abort();
    if (text.find('%') == std::string::npos && decoded != text) std::abort();
    std::string escaped;
    for (size_t i = 0; i < size; ++i) {
        static constexpr char kUpper[] = "0123456789ABCDEF";
        static constexpr char kLower[] = "0123456789abcdef";
        const char* hex = i % 2 ? kLower : kUpper;
        escaped += '%';
        escaped += hex[data[i] >> 4];
        escaped += hex[data[i] & 0xF];
    }
    if (CameraTypesCRUD::decodeTypeId(escaped) != text) std::abort();
    return 0;
}
