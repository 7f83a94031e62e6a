// The map picture upload parser on any body: it gives an error text or a file range of at least
// the minimum size inside the body, never both.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/HttpServer/CRUD/MapUpload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QNLib::HttpServer::CRUD;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const MapUpload upload = parseMapUpload(body);
    if (upload.error.empty()) {
        if (upload.begin > upload.end || upload.end > body.size()) __builtin_trap();
        if (upload.end - upload.begin < kMinMapPictureBytes) __builtin_trap();
        const char last = body[upload.end - 1];
        if (last == '\r' || last == '\n') __builtin_trap();
    }
    return 0;
}
