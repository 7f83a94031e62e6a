// Helpers of the time tests: the Python reference (tests/model/time_reference.py) run over a
// batch of queries, number texts that round-trip exactly, and a scoped time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QNTest {

using Answer = std::vector<std::string>;

// One run of the reference script; one answer (its tab-separated fields) per query.
std::vector<Answer> askPython(const std::vector<std::string>& queries);

std::string hex(const std::string& text);
// The shortest text that reads back as the same double, and its reader.
std::string doubleText(double value);
double parseDouble(const std::string& text);
uint64_t parseTicks(const std::string& text);

// Sets TZ for the test and the Python it starts; restores the old zone afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace QNTest
