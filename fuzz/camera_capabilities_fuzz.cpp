// Any bytes as a remote recorder's camera-type description, read as the viewer reads it. A text
// that reads is written again and read back: the second reading holds what the first did, as far
// as the format carries it (the writer's text of both is the same).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace Format = QNLib::HttpServer::ListCameraTypesResponse;
    const std::string text(reinterpret_cast<const char*>(data), size);
    QNLib::CapabilityList first;
    if (Format::parseCapabilities(text, first) != 0) return 0;
    const std::string written = Format::writeCameraType("fuzz", first);
    QNLib::CapabilityList second;
    if (Format::parseCapabilities(written, second) != 0) std::abort();
    if (second.size() != first.size() || Format::writeCameraType("fuzz", second) != written) std::abort();
    return 0;
}
