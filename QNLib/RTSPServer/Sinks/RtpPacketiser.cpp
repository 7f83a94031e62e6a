// The H.264 RTP packetiser.
#include "QNLib/RTSPServer/Sinks/RtpPacketiser.h"

#include <algorithm>
#include <cmath>

namespace QNLib::RtspServer {
namespace {

constexpr uint8_t kFuA = 28;
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;

}  // namespace

RtpPacketiser::RtpPacketiser(uint32_t ssrc, uint16_t firstSequence, int channel, int payloadType)
    : ssrc_(ssrc), sequence_(firstSequence), channel_(channel), payloadType_(payloadType) {}

// A unit of exactly kMaxPayload bytes still goes unfragmented, with no head of its own, because
// its first byte already serves as the payload's header.
void RtpPacketiser::addNal(const uint8_t* nal, size_t size, uint32_t timestamp, bool marker,
                           std::vector<uint8_t>& out, std::vector<Packet>& packets) {
    if (size == 0) return;
    if (size <= kMaxPayload) {
        addPacket(nullptr, 0, nal, size, timestamp, marker, out, packets);
        return;
    }
    // The NAL header's F and NRI bits go to the FU indicator, its type to the FU header.
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | kFuA);
    const uint8_t type = static_cast<uint8_t>(nal[0] & 0x1F);
    // Two bytes are kept for the FU indicator and FU header, so a full fragment also carries
    // kMaxPayload bytes of payload.
    constexpr size_t kFragment = kMaxPayload - 2;
    // Starts at 1 because the NAL header byte is not sent itself; the receiver rebuilds it from
    // the two FU bytes. A 3000-byte unit beginning with 0x65 gives fragments of 1398, 1398 and 203
    // bytes, each with indicator 0x7C, and FU headers 0x85, 0x05 and 0x45.
    for (size_t pos = 1; pos < size; pos += kFragment) {
        const size_t count = std::min(kFragment, size - pos);
        const bool last = pos + count == size;
        const uint8_t head[2] = {
            indicator, static_cast<uint8_t>(type | (pos == 1 ? kFuStart : 0) | (last ? kFuEnd : 0))};
        addPacket(head, 2, nal + pos, count, timestamp, marker && last, out, packets);
    }
}

void RtpPacketiser::addPacket(const uint8_t* head, size_t headSize, const uint8_t* payload,
                              size_t payloadSize, uint32_t timestamp, bool marker, std::vector<uint8_t>& out,
                              std::vector<Packet>& packets) {
    // At most 12 + 1400 = 1412 bytes, which fits the frame head's 16-bit length; 1412 is written
    // as 0x05 0x84.
    const size_t packetSize = kHeaderBytes + headSize + payloadSize;
    if (channel_ >= 0) {
        out.push_back('$');
        out.push_back(static_cast<uint8_t>(channel_));
        out.push_back(static_cast<uint8_t>(packetSize >> 8));
        out.push_back(static_cast<uint8_t>(packetSize));
    }
    // Recorded after the frame head, so the offset points at the RTP header. An offset stays valid
    // when out grows and moves its storage, where a pointer would not.
    packets.push_back({out.size(), packetSize});
    // The first byte means RTP version 2 with no padding, extension or contributing sources;
    // multi-byte fields are big-endian.
    const uint8_t header[kHeaderBytes] = {
        0x80,
        static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType_ & 0x7F)),
        static_cast<uint8_t>(sequence_ >> 8),
        static_cast<uint8_t>(sequence_),
        static_cast<uint8_t>(timestamp >> 24),
        static_cast<uint8_t>(timestamp >> 16),
        static_cast<uint8_t>(timestamp >> 8),
        static_cast<uint8_t>(timestamp),
        static_cast<uint8_t>(ssrc_ >> 24),
        static_cast<uint8_t>(ssrc_ >> 16),
        static_cast<uint8_t>(ssrc_ >> 8),
        static_cast<uint8_t>(ssrc_),
    };
    out.insert(out.end(), header, header + kHeaderBytes);
    if (headSize > 0) out.insert(out.end(), head, head + headSize);
    out.insert(out.end(), payload, payload + payloadSize);
    // Wraps from 65535 to 0, as RTP sequence numbers do.
    ++sequence_;
}

uint32_t rtpTimestamp(double seconds) {
    const double ticks = std::trunc(seconds * 1e7);
    // The conversion goes through 64-bit integers so that large times wrap modulo 2^32; converting
    // an out-of-range double straight to uint32_t is undefined. 0.5 s gives 45000, and 50000 s
    // gives 4,500,000,000 - 4,294,967,296 = 205,032,704.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(ticks / 1e7 * 90000.0)));
}

}  // namespace QNLib::RtspServer
