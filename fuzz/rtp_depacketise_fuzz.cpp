// Packet sequences from a camera into one depacketiser, as a stream delivers them: the first byte
// picks H.264 (even, payload type 96) or RFC 2435 JPEG (odd, 26); then each packet is a 16-bit
// big-endian length and that many bytes. The next four bytes also drive rtpJpegMakeHeaders into a
// buffer of exactly rtpJpegHeaderSize bytes, which it must fill exactly. Seeds: ffmpeg-made H.264
// and JPEG clips cut into packets by the test packetiser's rules (in-band parameter sets, FU-A,
// tables in band, restart headers), and a JPEG picture whose offset chain breaks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QNLib/Codecs/Video/JPEG.h"
#include "QNLib/Network/RTP/QNRTPParser.h"

namespace {

class Checker : public QNLib::Network::RTP::IRTPParserDelegate {
public:
    void onRTPSample(const QNLib::AutoVideoSample& sample) override {
        if (!sample) __builtin_trap();
        if (sample->sampleType() == QNLib::stH264 && !sample->getMediaType()) __builtin_trap();
        if (static_cast<size_t>(sample->getSize()) > QNLib::Network::RTP::RTPParser::kMaxUnitBytes + 2)
            __builtin_trap();
    }
};

void checkJpegHeader(const uint8_t* p) {
    namespace Jpeg = QNLib::Codecs::Video::Jpeg;
    static constexpr int kTypes[8] = {0, 1, 64, 65, 2, 63, 66, 255};
    static constexpr int kLengths[4] = {64, 128, 0, 96};
    const int type = kTypes[p[0] & 7];
    const int tableLength = kLengths[(p[0] >> 3) & 3];
    const int restartInterval = (p[1] << 8) | p[2];
    const int width = p[3] * 8;
    const int size = Jpeg::rtpJpegHeaderSize(tableLength, restartInterval);
    if (size < 0) return;
    uint8_t tables[128];
    Jpeg::rtpJpegMakeTables(tables, p[3]);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    const int written = Jpeg::rtpJpegMakeHeaders(out.data(), type, width, 8 * (p[2] | 1), tables, tableLength,
                                                 restartInterval);
    const bool accepted = Jpeg::isSupportedRtpJpegType(type) && width > 0;
    if (accepted ? written != size : written != -1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    checkJpegHeader(data + 1);
    auto checker = std::make_shared<Checker>();
    QNLib::Network::RTP::RTPParser parser(checker, 0, (data[0] & 1) ? 26 : 96, 90000);
    size_t pos = 5;
    while (size - pos >= 2) {
        const size_t length = (size_t{data[pos]} << 8) | data[pos + 1];
        pos += 2;
        if (length > size - pos) break;
        const int rc = parser.parsePacket(data + pos, length);
        if (rc > 0) __builtin_trap();
        pos += length;
    }
    return 0;
}
