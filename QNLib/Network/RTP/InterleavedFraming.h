// The reader of an RTSP connection once it plays: interleaved RTP frames ("$", channel, 16-bit
// length, packet) go to the depacketiser, RTSP replies (keep-alive answers, the PLAY reply) are
// skipped with their bodies, and stray bytes are dropped up to the next frame or reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "QNLib/Network/RTP/QNRTPParser.h"
#include "QNLib/Util/QNCircularBuffer.h"

namespace QNLib::Network::RTP {

// The 4-byte head of an interleaved frame ("$", channel, 16-bit big-endian length) at the front of
// bytes, which both ends of an RTSP connection read: true with the channel and the packet length
// once the whole head is there and bytes[0] is "$"; false otherwise (outputs unchanged).
inline constexpr size_t kInterleavedHeadBytes = 4;
bool readInterleavedHead(const uint8_t* bytes, size_t size, int& channel, size_t& length);

// One per RTSP connection, used on its thread: it remembers a reply body still to be skipped and
// whether it is resynchronising, across the reads of the connection.
class InterleavedFraming {
public:
    // Takes one interleaved packet (any channel) and returns the depacketiser's result.
    using PacketHandler = std::function<int(int channel, const uint8_t* packet, size_t length)>;

    InterleavedFraming() = default;
    InterleavedFraming(const InterleavedFraming&) = delete;
    InterleavedFraming& operator=(const InterleavedFraming&) = delete;

    // Consumes every complete frame and reply at the front of buffer; an incomplete one stays for
    // the next call. 0, or the handler's RTPParser::kNotVersion2 or kOtherSsrc (logged as "rtsp
    // TCP data parsing failed"), after which the caller restarts the stream; any other negative
    // handler result drops only that packet. A reply header block that never ends waits: the TCP
    // loader stops reading when its buffer is full, and the owner's timer ends the connection.
    int consume(Util::CircularBuffer& buffer, const PacketHandler& onPacket);
    int consume(Util::CircularBuffer& buffer, RTPParser& parser) {
        return consume(buffer, [&parser](int, const uint8_t* packet, size_t length) {
            return parser.parsePacket(packet, length);
        });
    }

    // For a new connection.
    void reset();

    // Hears the status code of every RTSP reply skipped (the keep-alive answers, 0 for a status
    // line that does not read), before the reply's bytes are consumed.
    using ReplyHandler = std::function<void(int status)>;
    void setReplyHandler(ReplyHandler handler) { onReply_ = std::move(handler); }

private:
    ReplyHandler onReply_;
    uint64_t bodyBytesToSkip_ = 0;
    bool resynchronising_ = false;
    size_t replyScanned_ = 0;  // the head of the reply at the front already searched for its end
};

}  // namespace QNLib::Network::RTP
