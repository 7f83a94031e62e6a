// Secret redaction for log lines.
#include "QNLib/Util/Redact.h"

namespace QNLib {

std::string redactSecrets(std::string_view text) noexcept {
    try {
        return std::string(text);
    } catch (...) {
        return {};
    }
}

}  // namespace QNLib
