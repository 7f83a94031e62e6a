// Runs the string functions that read camera and client bytes on one input: header ends, lines,
// Base64, URL parts, key-value pairs and status lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"

namespace S = QNLib::String;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A null data pointer with size 0 is a valid input of the replay driver.
    static const char kEmpty[1] = {};
    const char* bytes = size ? reinterpret_cast<const char*>(data) : kEmpty;
    const std::string text(bytes, size);

    // Buffer functions get the raw bytes with no terminator, so a read past size is caught.
    const char* body = nullptr;
    if (const char* end = S::findHeaderEnd(bytes, size, &body)) {
        if (end < bytes || body <= end || body > bytes + size) __builtin_trap();
    }
    S::findHeaderEndInRange(bytes, bytes + size, &body);
    const char* lineStart = nullptr;
    const char* lineEnd = nullptr;
    if (S::findLine(bytes, size, lineStart, lineEnd) == 0) {
        if (lineStart < bytes || lineEnd <= lineStart || lineEnd > bytes + size) __builtin_trap();
    }
    S::takeLine(bytes, bytes + size);

    S::base64Decode(text);
    const std::string encoded = S::base64Encode(bytes, size);
    if (S::base64Decode(encoded) != std::vector<uint8_t>(text.begin(), text.end())) __builtin_trap();

    std::string scheme, host, path;
    int port = 0;
    S::splitUrl(text, scheme, host, path, port, 80);
    // The host never takes bytes of the path: the "@" and ":" of a path or query stay there.
    if (host.find_first_of("/?#@") != std::string::npos) __builtin_trap();

    std::string first, second;
    if (size > 0) S::splitPair(text, bytes[0], first, second);
    S::splitPair(text, '=', first, second);

    int status = 0;
    S::parseHttpStatusLine(text, status);
    S::parseHttpStatus(S::splitLines(text), status);
    S::split(text, ",");
    return 0;
}
