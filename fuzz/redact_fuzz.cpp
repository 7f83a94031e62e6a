// The secret redaction on any bytes: it must not crash, read out of bounds or hang, and text with
// none of the characters that start a secret's form comes back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QNLib/Util/Redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string out = QNLib::redactSecrets(text);
    if (text.find_first_of("=:\"\\<%") == std::string_view::npos && out != text) std::abort();
    return 0;
}
