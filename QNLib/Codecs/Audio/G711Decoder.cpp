// G.711 mu-law decoding by a table built at compile time from the companding rule.
#include "QNLib/Codecs/Audio/G711Decoder.h"

#include <array>

#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Audio {

namespace {

// ITU-T G.711: the byte is stored inverted; 3 bits of segment, 4 of mantissa, and a bias of 0x84
// (33 << 2) that the encoder added.
constexpr int16_t expandMuLaw(uint8_t code) {
    // Code 0x00 inverts to 0xFF: mantissa 15, segment 7, sign set. (15 * 8 + 132) << 7 is 32256,
    // less the bias of 132 gives 32124, and the sign makes it -32124.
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

int16_t aLawToLinear(uint8_t code) {
    // A-law bytes travel with every other bit inverted, which this undoes. A set sign bit then
    // means positive, the reverse of mu-law.
    code ^= 0x55;
    const int exponent = (code >> 4) & 0x07;
    int magnitude = ((code & 0x0F) << 4) + 8;
    // Segments 0 and 1 have the same step, so the implied leading bit comes in from segment 1 and
    // the shift is one less than the segment: 0xAA becomes 0xFF, (248 + 256) << 6 = 32256.
    if (exponent > 0) magnitude = (magnitude + 0x100) << (exponent - 1);
    return static_cast<int16_t>((code & 0x80) ? magnitude : -magnitude);
}

uint8_t linearToMuLaw(int16_t pcm) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int sample = pcm;
    const int sign = sample < 0 ? 0x80 : 0;
    if (sample < 0) sample = -sample;
    // The clip keeps the biased value within 15 bits: 32635 + 132 = 32767.
    if (sample > kClip) sample = kClip;
    sample += kBias;
    int exponent = 7;
    // Finds the highest set bit from bit 14 down; the bias guarantees one at bit 7 or above. For
    // 1000 the biased 1132 has bit 10 on top, so exponent 3, mantissa 1, and the byte is ~0x31 =
    // 0xCE.
    for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (sample >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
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
