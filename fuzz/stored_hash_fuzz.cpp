// The reader of stored password texts on any bytes: it must not crash or hang, whatever it
// accepts is written back the same way, and a text it refuses never matches a password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QNLib/Container/QNString.h"
#include "QNLib/Recorder/Auth/PasswordHash.h"

using namespace QNLib::Recorder::Auth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    StoredHash parsed;
    const int rc = parseStoredHash(text, parsed);
    if (rc != 0) {
        if (rc != kMalformed && rc != kBadIterations) std::abort();
        if (checkPassword("pw", text) != Check::Mismatch) std::abort();
        return 0;
    }
    std::string again;
    if (parsed.form == HashForm::OldMd5) {
        if (parsed.hash.size() != 16) std::abort();
        again = QNLib::String::base64Encode(parsed.hash.data(), parsed.hash.size());
    } else {
        if (parsed.iterations < kMinIterations || parsed.iterations > kMaxIterations) std::abort();
        if (parsed.hash.size() != kHashBytes || parsed.salt.size() < 8 || parsed.salt.size() > 64)
            std::abort();
        again = std::string(kPrefix) + std::to_string(parsed.iterations) + "$" +
                QNLib::String::base64Encode(parsed.salt.data(), parsed.salt.size()) + "$" +
                QNLib::String::base64Encode(parsed.hash.data(), parsed.hash.size());
    }
    if (again != text) std::abort();
    // Cheap counts only: the check itself is the hash's cost, not the reader's.
    if ((parsed.form == HashForm::OldMd5 || parsed.iterations <= 5000) &&
        checkPassword("pw", text) == Check::Match)
        std::abort();
    return 0;
}
