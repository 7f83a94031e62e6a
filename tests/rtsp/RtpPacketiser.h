// A small RTP packetiser for the depacketiser's tests and benchmark: H.264 as single NAL units,
// STAP-A and FU-A (RFC 6184), baseline JPEG pictures as RFC 2435 with or without in-band tables
// and restart headers, and mu-law audio; plus the splitting of JPEG files (and, from
// tests/support/AnnexB.h, of Annex B streams).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/AnnexB.h"

namespace QNTest {

using Bytes = std::vector<uint8_t>;

// Header fields of one packet beyond the usual ones, for header-layout tests.
struct RtpHeaderOptions {
    int csrcCount = 0;
    int extensionWords = -1;  // -1: no extension; else the extension's length in 32-bit words
    int paddingBytes = 0;     // 0: no padding
};

// One RTP packet: the header, then the payload.
Bytes makeRtpPacket(int payloadType, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                    const Bytes& payload, const RtpHeaderOptions& options = {});

// A JPEG file taken apart as RFC 2435 carries it.
struct RtpJpegPicture {
    int type = 0;  // 0 (4:2:2) or 1 (4:2:0); +64 with restart markers
    int width = 0;
    int height = 0;
    int restartInterval = 0;
    Bytes tables;  // 64 bytes per 8-bit table, in table-id order
    Bytes scan;    // the entropy-coded data, without the end-of-image marker
};

// False for anything but a baseline JPEG with three components sampled as types 0 or 1 want.
bool dissectJpeg(const Bytes& jpeg, RtpJpegPicture& picture);

struct JpegSendOptions {
    int q = 255;                    // 128..255 sends the tables in band; below 128 the receiver computes them
    bool withTables = true;         // with q >= 128: false sends a table length of 0
    bool appendEndOfImage = false;  // some senders keep FF D9 at the end of the scan
    size_t maxPayload = 1400;
};

class RtpPacketiser {
public:
    RtpPacketiser(int payloadType, uint32_t ssrc, uint16_t firstSequence = 1000, size_t mtu = 1400);

    // A single NAL unit packet when the unit fits, else FU-A fragments of at most mtu bytes.
    void nal(const Bytes& unit, uint32_t timestamp, bool marker);
    // FU-A fragments carrying fragmentBytes of the unit each.
    void fuA(const Bytes& unit, uint32_t timestamp, bool marker, size_t fragmentBytes);
    void stapA(const std::vector<Bytes>& units, uint32_t timestamp, bool marker);
    // The NAL units of an Annex B stream, one access unit per timestamp (3600 ticks apart), the
    // marker on each access unit's last unit. Parameter sets go in one STAP-A when stapParameterSets.
    void annexB(const Bytes& stream, bool stapParameterSets = false);
    void jpeg(const RtpJpegPicture& picture, uint32_t timestamp, const JpegSendOptions& options = {});
    void pcmu(const Bytes& samples, uint32_t timestamp);

    std::vector<Bytes> packets;

private:
    void add(bool marker, uint32_t timestamp, const Bytes& payload);

    int payloadType_;
    uint32_t ssrc_;
    uint16_t sequence_;
    size_t mtu_;
};

// The complete JPEG pictures of a concatenation of JPEG files (ffmpeg's mjpeg muxer output).
std::vector<Bytes> splitJpegs(const Bytes& stream);

// Annex B writing: a start code and the unit.
void appendAnnexB(Bytes& out, const uint8_t* unit, size_t length);

}  // namespace QNTest
