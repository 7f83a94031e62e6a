// H.264 NAL units as RTP packets (RFC 3550, RFC 6184 packetization mode 1): a unit that fits
// kMaxPayload goes in one packet, a larger one in FU-A fragments. Packets are written one after
// the other into one buffer, each after its interleaved frame head ("$", channel, length) when the
// session is interleaved on the RTSP connection. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QNLib::RtspServer {

class RtpPacketiser {
public:
    // The most payload bytes of one packet: with the headers it stays within an Ethernet frame.
    static constexpr size_t kMaxPayload = 1400;
    static constexpr size_t kHeaderBytes = 12;
    static constexpr int kH264PayloadType = 96;

    // Where one RTP packet lies in the buffer (its interleaved frame head not included).
    struct Packet {
        size_t offset = 0;
        size_t size = 0;
    };

    // channel: the interleaved RTP channel, or -1 for datagrams (no frame heads).
    RtpPacketiser(uint32_t ssrc, uint16_t firstSequence, int channel, int payloadType = kH264PayloadType);

    // Appends the packets of one NAL unit (without start code, NAL header first; an empty one
    // gives none) to out and their places to packets; marker: set on the last one. Each packet
    // takes the next sequence number.
    void addNal(const uint8_t* nal, size_t size, uint32_t timestamp, bool marker, std::vector<uint8_t>& out,
                std::vector<Packet>& packets);

    uint16_t nextSequence() const { return sequence_; }
    uint32_t ssrc() const { return ssrc_; }

private:
    void addPacket(const uint8_t* head, size_t headSize, const uint8_t* payload, size_t payloadSize,
                   uint32_t timestamp, bool marker, std::vector<uint8_t>& out, std::vector<Packet>& packets);

    uint32_t ssrc_;
    uint16_t sequence_;
    int channel_;
    int payloadType_;
};

// The 90 kHz RTP timestamp of a sample time (seconds since 2001-01-01 UTC): the time taken to
// whole 100-ns units, times 90,000, its low 32 bits.
uint32_t rtpTimestamp(double seconds);

}  // namespace QNLib::RtspServer
