// JPEG marker codes (the byte after 0xFF, ITU-T T.81 Table B.1) and the classes of markers that
// the walks over a picture's marker segments tell apart.
#pragma once

#include <cstdint>

namespace QNLib::Codecs::Video::Jpeg {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kTEM = 0x01;
constexpr uint8_t kRST0 = 0xD0;
constexpr uint8_t kRST7 = 0xD7;

constexpr bool isRestartMarker(uint8_t m) {
    return m >= kRST0 && m <= kRST7;
}

// Markers without a length field: the restart markers and TEM.
constexpr bool isStandaloneMarker(uint8_t m) {
    return isRestartMarker(m) || m == kTEM;
}

// SOF0 to SOF15, without DHT (C4), JPG (C8) and DAC (CC), which share the range.
constexpr bool isFrameHeaderMarker(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

}  // namespace QNLib::Codecs::Video::Jpeg
