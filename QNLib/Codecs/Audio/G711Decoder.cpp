// G.711 mu-law decoding by a table built at compile time from the companding rule.
#include "QNLib/Codecs/Audio/G711Decoder.h"

#include <array>

#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Audio {

namespace {

// ITU-T G.711: the byte is stored inverted; 3 bits of segment, 4 of mantissa, and a bias of 0x84
// (33 << 2) that the encoder added.
constexpr int16_t expandMuLaw(uint8_t code) {
    const int u = ~code & 0xFF;
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4)) - 0x84;
    return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

constexpr std::array<int16_t, 256> makeTable() {
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = expandMuLaw(static_cast<uint8_t>(i));
    return table;
}

constexpr std::array<int16_t, 256> kMuLawTable = makeTable();

static_assert(kMuLawTable[0xFF] == 0 && kMuLawTable[0x7F] == 0, "mu-law zero codes");
static_assert(kMuLawTable[0x00] == -32124 && kMuLawTable[0x80] == 32124, "mu-law extremes");

}  // namespace

int16_t muLawToLinear(uint8_t code) {
    return kMuLawTable[code];
}

int G711Decoder::decode(const uint8_t* bytes, size_t length, std::vector<int16_t>& pcm) {
    if (!bytes || length == 0) {
        logErrorCode(__FILE__, __LINE__, "empty G.711 audio block, bytes", static_cast<int>(length));
        return kAudioNoData;
    }
    const size_t start = pcm.size();
    pcm.resize(start + length);
    for (size_t i = 0; i < length; ++i) pcm[start + i] = kMuLawTable[bytes[i]];
    return 0;
}

}  // namespace QNLib::Codecs::Audio
