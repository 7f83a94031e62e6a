// Any text as a PTZ movement name: the command is 0 or within 1..21, and a text that gives a
// command is exactly one of the 21 names (so it has their form: a lower-case first letter, no byte
// outside letters).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "QNLib/HttpServer/CRUD/PtzCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using QNLib::HttpServer::CRUD::ptzCmdFromString;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int command = ptzCmdFromString(text);
    if (command < 0 || command > 21) __builtin_trap();
    if (command == 0) return 0;
    const bool continuous = text.substr(0, 10) == "continuous";
    if (!continuous && text.substr(0, 8) != "relative") __builtin_trap();
    if (continuous != (command <= 11)) __builtin_trap();
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) __builtin_trap();
    // The same text with one byte changed is another name or none at all.
    std::string changed(text);
    changed[0] = static_cast<char>(changed[0] ^ 0x20);
    if (ptzCmdFromString(changed) != 0) __builtin_trap();
    return 0;
}
