// RFC 2435 JPEG header reconstruction (its Appendices A and B) with the standard quantization and
// Huffman tables of ITU-T T.81 Annex K.
#include "QNLib/Codecs/Video/JPEG.h"

#include <cassert>
#include <cstring>

#include "QNLib/Util/ByteOrder.h"

namespace QNLib::Codecs::Video::Jpeg {

namespace {

// T.81 Table K.1 and K.2, in natural (row by row) order.
constexpr uint8_t kLumaQuantizer[64] = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr uint8_t kChromaQuantizer[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                          24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The natural index of each zigzag position: quantization tables travel in zigzag order.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// T.81 Annex K.3: code counts per length (16 bytes) and the symbols.
constexpr uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Each count array must add up to the length of its symbol list: here 3 + 9 * 1 = 12, the size of
// kDcSymbols, which both DC tables share.
constexpr uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// These counts add up to 162, the last being 0x7d = 125 codes of 16 bits, and so match
// kAcLumaSymbols.
constexpr uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLumaSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChromaSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr int kSoiBytes = 2;
constexpr int kJfifBytes = 18;
constexpr int kDriBytes = 6;
constexpr int kSofBytes = 19;  // three components
// One DHT segment carries all four tables: 4 bytes of marker and length, then a class/id byte, 16
// counts and the symbols for each table, 4 + 29 * 2 + 179 * 2 = 420 bytes.
constexpr int kDhtBytes = 4 + (1 + 16 + 12) * 2 + (1 + 16 + 162) * 2;
constexpr int kSosBytes = 14;
constexpr int kMaxRestartInterval = 65535;

// One DQT segment holding the tables: 4 bytes of marker and length, 65 per 8-bit table.
int dqtBytes(int tableLength) {
    // The extra byte per table is its precision and id, so 64 gives 69 bytes and 128 gives 134.
    return 4 + (tableLength / 64) * 65;
}

// Writes v big-endian and returns the byte after it.
uint8_t* put16(uint8_t* p, int v) {
    // The cast keeps the low 16 bits, so callers must pass 0..65535; rtpJpegMakeHeaders checks
    // sizes and interval before its first write.
    Util::writeBe16(p, static_cast<uint16_t>(v));
    return p + 2;
}

// Appends one table to an open DHT segment and returns the byte after it. The high nibble of
// tableClassAndId is the class (0 DC, 1 AC), the low one the id that the scan header selects.
// symbolCount must equal the sum of bits, because a JPEG reader finds the next table from that
// sum.
uint8_t* putHuffman(uint8_t* p, int tableClassAndId, const uint8_t* bits, const uint8_t* symbols,
                    int symbolCount) {
    *p++ = static_cast<uint8_t>(tableClassAndId);
    std::memcpy(p, bits, 16);
    p += 16;
    std::memcpy(p, symbols, symbolCount);
    return p + symbolCount;
}

}  // namespace

bool isSupportedRtpJpegType(int type) {
    return type == 0 || type == 1 || type == 64 || type == 65;
}

// Adds up the same segments that rtpJpegMakeHeaders writes, so a change to either must be made in
// both. Two tables without restart markers take 2 + 18 + 134 + 19 + 420 + 14 = 607 bytes; a
// non-zero interval makes it 613.
int rtpJpegHeaderSize(int tableLength, int restartInterval) {
    if (tableLength != kRtpJpegOneTable && tableLength != kRtpJpegTwoTables) return -1;
    if (restartInterval < 0 || restartInterval > kMaxRestartInterval) return -1;
    return kSoiBytes + kJfifBytes + (restartInterval ? kDriBytes : 0) + dqtBytes(tableLength) + kSofBytes +
           kDhtBytes + kSosBytes;
}

int rtpJpegMakeHeaders(uint8_t* dst, int type, int width, int height, const uint8_t* tables, int tableLength,
                       int restartInterval) {
    // A negative size also reports a bad table length or interval, so all arguments are settled
    // before dst is touched.
    const int size = rtpJpegHeaderSize(tableLength, restartInterval);
    if (size < 0 || !dst || !tables || !isSupportedRtpJpegType(type)) return -1;
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return -1;
    uint8_t* p = dst;

    *p++ = 0xff;
    *p++ = 0xd8;  // start of image

    // The segment length 0x0010 is 16, the 18 bytes without the marker. The rest says version 1.1,
    // a 1:1 pixel aspect ratio without units, and no thumbnail.
    static constexpr uint8_t kJfif[kJfifBytes] = {0xff, 0xe0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                                  0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    std::memcpy(p, kJfif, kJfifBytes);
    p += kJfifBytes;

    // The interval alone decides whether this segment is written; type is not consulted. An
    // interval of 0 means no restart markers, so the segment is left out.
    if (restartInterval) {
        *p++ = 0xff;
        *p++ = 0xdd;
        p = put16(p, 4);
        p = put16(p, restartInterval);
    }

    const int tableCount = tableLength / 64;
    *p++ = 0xff;
    *p++ = 0xdb;
    // JPEG segment lengths count their own two bytes but not the marker, hence the - 2 here and
    // below: 132 for two tables.
    p = put16(p, dqtBytes(tableLength) - 2);
    for (int t = 0; t < tableCount; ++t) {
        *p++ = static_cast<uint8_t>(t);  // 8-bit precision, table t
        // DQT stores its entries in zigzag order too, so the tables are copied without reordering.
        std::memcpy(p, tables + 64 * t, 64);
        p += 64;
    }

    // Types 0 and 64 are 4:2:2 (luminance two blocks wide), 1 and 65 are 4:2:0 (two wide, two high).
    const uint8_t lumaSampling = (type & 1) ? 0x22 : 0x21;
    // With a single table only id 0 is defined, so the chroma components must point at it as well.
    const uint8_t chromaTable = tableCount == 2 ? 1 : 0;
    *p++ = 0xff;
    *p++ = 0xc0;
    p = put16(p, kSofBytes - 2);
    *p++ = 8;
    // The frame header takes height before width, the reverse of this function's parameters.
    p = put16(p, height);
    p = put16(p, width);
    *p++ = 3;
    *p++ = 1;
    *p++ = lumaSampling;
    *p++ = 0;
    *p++ = 2;
    *p++ = 0x11;
    *p++ = chromaTable;
    *p++ = 3;
    *p++ = 0x11;
    *p++ = chromaTable;

    *p++ = 0xff;
    *p++ = 0xc4;
    p = put16(p, kDhtBytes - 2);
    // The ids must agree with the selectors in kSos: luma uses DC 0 and AC 0, both chroma
    // components DC 1 and AC 1.
    p = putHuffman(p, 0x00, kDcLumaBits, kDcSymbols, 12);
    p = putHuffman(p, 0x10, kAcLumaBits, kAcLumaSymbols, 162);
    p = putHuffman(p, 0x01, kDcChromaBits, kDcSymbols, 12);
    p = putHuffman(p, 0x11, kAcChromaBits, kAcChromaSymbols, 162);

    // Components 1, 2 and 3 in frame header order, each followed by its DC and AC table ids, then
    // the full baseline coefficient range 0 to 63. The picture's entropy-coded data must follow
    // directly after these bytes.
    static constexpr uint8_t kSos[kSosBytes] = {0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00,
                                                0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00};
    std::memcpy(p, kSos, kSosBytes);
    p += kSosBytes;

    // Callers size dst with rtpJpegHeaderSize, so a mismatch here would mean a write past their
    // buffer or a gap before the scan data.
    assert(p - dst == size && "written == rtpJpegHeaderSize");
    return size;
}

// The output has the layout rtpJpegMakeHeaders takes with kRtpJpegTwoTables.
void rtpJpegMakeTables(uint8_t* out128, int q) {
    const int factor = q < 1 ? 1 : (q > 99 ? 99 : q);
    // The scale is a percentage: q 25 gives 200, q 50 gives 100 (the standard tables unchanged), q
    // 75 gives 50 and q 99 gives 2.
    const int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
    for (int i = 0; i < 64; ++i) {
        // Adding 50 rounds to the nearest integer. For q 75 the first luma entry is (16 * 50 + 50)
        // / 100 = 8.
        int lq = (kLumaQuantizer[kZigzag[i]] * scale + 50) / 100;
        int cq = (kChromaQuantizer[kZigzag[i]] * scale + 50) / 100;
        // Entries must fit 8 bits and may not be 0, as a decoder multiplies by them. At q 99 the
        // entry 16 comes to 0 and is raised to 1; at q 1 it comes to 800 and is cut to 255.
        lq = lq < 1 ? 1 : (lq > 255 ? 255 : lq);
        cq = cq < 1 ? 1 : (cq > 255 ? 255 : cq);
        out128[i] = static_cast<uint8_t>(lq);
        out128[64 + i] = static_cast<uint8_t>(cq);
    }
}

}  // namespace QNLib::Codecs::Video::Jpeg
