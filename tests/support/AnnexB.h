// Cutting an H.264 Annex B byte stream (what ffmpeg and x264 write) into its NAL units, for the
// tests and benchmarks that feed those units to our code one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QNTest {

// The NAL units without their start codes (3 or 4 bytes). Zeros before a start code and at the
// end belong to no unit (a 4-byte start code, trailing_zero_8bits); empty units are left out.
inline std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> units;
    const size_t n = stream.size();
    const auto startCodeAt = [&](size_t at) {
        return at + 3 <= n && stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1;
    };
    size_t i = 0;
    while (i < n && !startCodeAt(i)) ++i;
    while (i < n) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < n && !startCodeAt(end)) ++end;
        size_t last = end;
        while (last > begin && stream[last - 1] == 0) --last;
        if (last > begin)
            units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                               stream.begin() + static_cast<std::ptrdiff_t>(last));
        i = end;
    }
    return units;
}

}  // namespace QNTest
