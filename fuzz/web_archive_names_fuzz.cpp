// Runs the web archive's entry-name check on one name: a name it lets through must stay inside
// the folder it is unpacked into, whatever its bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "QNLib/HttpServer/CRUD/WebArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char kEmpty[1] = {};
    const std::string name(size ? reinterpret_cast<const char*>(data) : kEmpty, size);
    if (!QNLib::HttpServer::CRUD::isSafeEntryName(name)) return 0;

    if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) __builtin_trap();
    const std::filesystem::path root = "/web";
    const std::filesystem::path target = (root / name).lexically_normal();
    const std::filesystem::path relative = target.lexically_relative(root);
    // Inside the folder, and not the folder itself.
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") __builtin_trap();
    for (const auto& part : relative)
        if (part == "..") __builtin_trap();
    return 0;
}
