// Feeds any bytes to the time readers of outside text: RFC 3339 (both forms), the date and the
// file-name forms, and the cloud object names with everything they parse. A whole-second RFC 3339
// text that reads must write back as the same date and time of day.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QNLib/Util/QNTime.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void checkRoundTrip(const std::string& text, double reftime) {
    size_t pos = 0;
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    std::string fields = text.substr(pos, 19);
    const bool hasFraction =
        text.size() > pos + 20 && text[pos + 19] == '.' && text[pos + 20] >= '0' && text[pos + 20] <= '9';
    if (hasFraction) return;  // a fraction may round the double up into the next second
    fields[10] = 'T';
    const std::string written = QNLib::Util::ReftimeTo3339Z(reftime);
    if (written.compare(0, 19, fields) != 0 || written.compare(19, 5, ".000Z") != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    using QNLib::Util::Time;

    double reftime = 0;
    if (QNLib::Util::parse3339(text, reftime) == 0) {
        checkRoundTrip(text, reftime);
        (void)Time::fromReftime(reftime).toFileNameString();
    }
    (void)std::isnan(QNLib::Util::parse3339(text));
    (void)Time::from3339(text).toDayString();
    (void)Time::fromDate(text);
    (void)Time::fromFileNameString(text);

    uint64_t start = 0;
    uint64_t end = 0;
    int deviceId = 0;
    int eventId = 0;
    if (QNLib::Util::parseStorageObjectName(text, start, end, &deviceId, &eventId) == 0)
        (void)QNLib::Util::ticksTo3339Z(end);
    return 0;
}
