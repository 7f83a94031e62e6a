// The bytes of a playing RTSP connection into the interleaved reader and a depacketiser, in reads
// of the size the first byte names (its upper seven bits, plus one); its lowest bit picks H.264
// (payload type 96) or RFC 2435 JPEG (26). A restart request starts a new depacketiser and
// reader, as the stream does. Seeds: ffmpeg-made H.264 and JPEG packets framed with a PLAY reply,
// a keep-alive answer with a body and junk between them, and frames of odd lengths and channels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "QNLib/Network/RTP/InterleavedFraming.h"
#include "QNLib/Network/RTP/QNRTPParser.h"

namespace {

class Discard : public QNLib::Network::RTP::IRTPParserDelegate {
public:
    void onRTPSample(const QNLib::AutoVideoSample& sample) override {
        if (!sample) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using QNLib::Network::RTP::InterleavedFraming;
    using QNLib::Network::RTP::RTPParser;
    if (size < 1) return 0;
    const int payloadType = (data[0] & 1) ? 26 : 96;
    const size_t readBytes = (data[0] >> 1) + 1u;
    auto sink = std::make_shared<Discard>();
    auto parser = std::make_unique<RTPParser>(sink, 0, payloadType, 90000);
    auto framing = std::make_unique<InterleavedFraming>();
    // The TCP loader's buffer: 1 MiB, reads fill only the room below it.
    QNLib::Util::CircularBuffer buffer(1024 * 1024, 4096);
    for (size_t pos = 1; pos < size;) {
        const size_t n = std::min(readBytes, size - pos);
        if (buffer.append(data + pos, n) != 0) break;
        pos += n;
        const size_t before = buffer.size();
        const int rc = framing->consume(buffer, *parser);
        if (buffer.size() > before) __builtin_trap();
        if (rc == RTPParser::kNotVersion2 || rc == RTPParser::kOtherSsrc) {
            parser = std::make_unique<RTPParser>(sink, 0, payloadType, 90000);
            framing = std::make_unique<InterleavedFraming>();
            buffer.clear();
        } else if (rc != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
