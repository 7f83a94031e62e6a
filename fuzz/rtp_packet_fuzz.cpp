// Single RTP packets from a camera into the depacketiser: the first byte picks the payload type
// the session expects (96 H.264, 26 JPEG, 0 mu-law audio), the rest is the packet. Seeds: single
// NAL, FU-A and STAP-A packets, RFC 2435 first fragments with tables and restart headers, a PCMU
// packet and a header with CSRCs, extension and padding, made with the test packetiser's layout.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QNLib/Network/RTP/QNRTPParser.h"

namespace {

class Checker : public QNLib::Network::RTP::IRTPParserDelegate {
public:
    explicit Checker(size_t packetSize) : packetSize_(packetSize) {}
    void onRTPSample(const QNLib::AutoVideoSample& sample) override {
        if (!sample || sample->getSize() < 0) __builtin_trap();
        if (sample->sampleType() == QNLib::stH264 && (!sample->getMediaType() || sample->getSize() == 0))
            __builtin_trap();
        if (sample->sampleType() == QNLib::stAudio && static_cast<size_t>(sample->getSize()) > packetSize_)
            __builtin_trap();
    }

private:
    size_t packetSize_;
};

// A 320x240 baseline SPS and a PPS, so that H.264 packets make samples.
const std::vector<uint8_t> kSps{0x67, 0x42, 0x00, 0x1e, 0xf4, 0x0a, 0x0f, 0xc8};
const std::vector<uint8_t> kPps{0x68, 0xce, 0x3c, 0x80};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr int kPayloadTypes[3] = {96, 26, 0};
    const int payloadType = kPayloadTypes[data[0] % 3];
    auto checker = std::make_shared<Checker>(size);
    QNLib::Network::RTP::RTPParser parser(checker, 0, payloadType, 90000);
    if (parser.setSpsPps(kSps, kPps) != 0) __builtin_trap();
    const int rc = parser.parsePacket(data + 1, size - 1);
    if (rc > 0) __builtin_trap();
    return 0;
}
