// The packets of HTTP over an ICE channel, one UDP datagram each: a 16-byte header (version 1, the
// type, the sequence number within its direction of the exchange, the magic 0x127afc6a and the
// request id, all little-endian) and the payload, the rest of the datagram. A request travels as
// one type-1 packet; the reply as one type-3 packet or as type-2 parts ended by an empty part;
// either side confirms what it received with type-4 packets listing sequence numbers. Both ends
// build and read packets only through these functions. Every datagram read here comes from the
// network: the readers check the bytes there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace QNLib::Network::ICE {

inline constexpr uint8_t kPacketVersion = 1;
inline constexpr uint32_t kPacketMagic = 0x127afc6a;
inline constexpr size_t kPacketHeaderSize = 16;
// The largest response part, header included; every part but the last of a body chunk has it.
inline constexpr size_t MAX_SIZE = 60000;
inline constexpr size_t kMaxPartPayload = MAX_SIZE - kPacketHeaderSize;  // 59984
// A one-packet response, header included, stays below this.
inline constexpr size_t kOnePacketLimit = 64 * 1024 - 200;  // 65336
// The most response text (status line, header lines and body) the recorder sends as one packet.
inline constexpr size_t kMaxOnePacketText = 65136;

enum PacketType : uint8_t {
    kRequestPacket = 1,
    kResponsePart = 2,
    kOnePacketResponse = 3,
    kConfirmationPacket = 4,
};

struct PacketHeader {
    uint8_t version = kPacketVersion;
    uint8_t type = 0;
    uint16_t sequence = 0;
    uint32_t magic = kPacketMagic;
    uint64_t requestId = 0;

    // Writes the 16 bytes at out.
    void write(uint8_t* out) const;
    // Reads the first 16 bytes of a packet that isValid accepts.
    static PacketHeader read(std::span<const uint8_t> packet);
};

// At least 16 bytes, version 1 and the magic; the type is not checked.
bool isValid(std::span<const uint8_t> packet);
// The request id of a packet that isValid accepts (a header-only packet included); 0 otherwise.
uint64_t getRequestId(std::span<const uint8_t> packet);
// The bytes after the header of a packet that isValid accepts; empty otherwise.
std::span<const uint8_t> getPayload(std::span<const uint8_t> packet);

// A fresh request id of 64 bits from the system's cryptographic random source: it is all that
// stands between a reply injected from elsewhere and a loader. 0, or -1 (logged) when the
// source failed.
int newRequestId(uint64_t& id);

// A request packet (type 1, sequence 0, a new request id) of text. 0, or -1 (logged, out empty)
// when no request id could be drawn.
int generateRequest(const std::string& text, std::vector<uint8_t>& out);
// The 16-byte header of a response part; the caller appends the payload.
void generateResponseHeader(uint64_t requestId, uint16_t sequence, uint8_t* header);
// A one-packet response of bytes. 0, or -1 (logged, out empty) when header and bytes would not
// stay below kOnePacketLimit.
int generateOnePacketResponse(uint64_t requestId, uint16_t sequence, std::span<const uint8_t> bytes,
                              std::vector<uint8_t>& out);
// A confirmation (type 4, sequence 0) listing receivedIds in their order. 0, or -1 for an empty
// list (nothing to confirm; out empty).
int generatePacketConfirmation(uint64_t requestId, const std::vector<uint16_t>& receivedIds,
                               std::vector<uint8_t>& out);
// The sequence numbers a confirmation lists: (length - 16) / 2 of them, an odd last byte ignored.
std::vector<uint16_t> readConfirmation(std::span<const uint8_t> packet);

}  // namespace QNLib::Network::ICE
