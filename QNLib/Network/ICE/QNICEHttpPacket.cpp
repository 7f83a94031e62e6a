/*
 * Turns requests, responses and confirmations into datagrams and back, keeping no state between
 * calls. The builders of whole packets size the output, let PacketHeader::write lay down the
 * 16-byte header and copy the payload in behind it. On the reading side getRequestId, getPayload
 * and readConfirmation go through isValid and give 0 or nothing for a datagram it refuses, so a
 * caller that must tell a refused packet from an empty one asks isValid itself.
 */
#include "QNLib/Network/ICE/QNICEHttpPacket.h"

#include <openssl/rand.h>

#include <cstring>

#include "QNLib/Util/Log.h"

namespace QNLib::Network::ICE {
namespace {

// Lowest byte first, whatever the host's own byte order: 0x0102 in 2 bytes becomes 02 01.
void putLittle(uint8_t* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getLittle(const uint8_t* in, size_t bytes) {
    uint64_t value = 0;
    // Widened before the shift: a uint8_t would be promoted to int, too narrow for the shifts of
    // up to 56 bits that a request id needs.
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

void PacketHeader::write(uint8_t* out) const {
    out[0] = version;
    out[1] = type;
    putLittle(out + 2, sequence, 2);
    putLittle(out + 4, magic, 4);
    putLittle(out + 8, requestId, 8);
}

PacketHeader PacketHeader::read(std::span<const uint8_t> packet) {
    PacketHeader header;
    // A short packet yields the default header, whose version and magic look right; only its type
    // 0 sets it apart.
    if (packet.size() < kPacketHeaderSize) return header;
    header.version = packet[0];
    header.type = packet[1];
    header.sequence = static_cast<uint16_t>(getLittle(packet.data() + 2, 2));
    header.magic = static_cast<uint32_t>(getLittle(packet.data() + 4, 4));
    header.requestId = getLittle(packet.data() + 8, 8);
    return header;
}

bool isValid(std::span<const uint8_t> packet) {
    return packet.size() >= kPacketHeaderSize && packet[0] == kPacketVersion &&
           getLittle(packet.data() + 4, 4) == kPacketMagic;
}

uint64_t getRequestId(std::span<const uint8_t> packet) {
    return isValid(packet) ? getLittle(packet.data() + 8, 8) : 0;
}

std::span<const uint8_t> getPayload(std::span<const uint8_t> packet) {
    return isValid(packet) ? packet.subspan(kPacketHeaderSize) : std::span<const uint8_t>();
}

int newRequestId(uint64_t& id) {
    uint8_t bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        logError(__FILE__, __LINE__, "no random request id", "RAND_bytes");
        return -1;
    }
    id = getLittle(bytes, 8);
    return 0;
}

int generateRequest(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    PacketHeader header;
    header.type = kRequestPacket;
    // Drawn before out grows, so a failure leaves it empty.
    if (newRequestId(header.requestId) != 0) return -1;
    out.resize(kPacketHeaderSize + text.size());
    header.write(out.data());
    if (!text.empty()) std::memcpy(out.data() + kPacketHeaderSize, text.data(), text.size());
    return 0;
}

void generateResponseHeader(uint64_t requestId, uint16_t sequence, uint8_t* header) {
    PacketHeader{kPacketVersion, kResponsePart, sequence, kPacketMagic, requestId}.write(header);
}

int generateOnePacketResponse(uint64_t requestId, uint16_t sequence, std::span<const uint8_t> bytes,
                              std::vector<uint8_t>& out) {
    out.clear();
    // The limit itself is refused: 65319 bytes make 65335 with the header and pass, 65320 make
    // 65336 and do not.
    if (kPacketHeaderSize + bytes.size() >= kOnePacketLimit) {
        logErrorCode(__FILE__, __LINE__, "one-packet response too large", static_cast<int>(bytes.size()));
        return -1;
    }
    out.resize(kPacketHeaderSize + bytes.size());
    PacketHeader{kPacketVersion, kOnePacketResponse, sequence, kPacketMagic, requestId}.write(out.data());
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(out.data() + kPacketHeaderSize, bytes.data(), bytes.size());
    return 0;
}

int generatePacketConfirmation(uint64_t requestId, const std::vector<uint16_t>& receivedIds,
                               std::vector<uint8_t>& out) {
    out.clear();
    if (receivedIds.empty()) return -1;
    out.resize(kPacketHeaderSize + 2 * receivedIds.size());
    PacketHeader{kPacketVersion, kConfirmationPacket, 0, kPacketMagic, requestId}.write(out.data());
    for (size_t i = 0; i < receivedIds.size(); ++i)
        putLittle(out.data() + kPacketHeaderSize + 2 * i, receivedIds[i], 2);
    return 0;
}

std::vector<uint16_t> readConfirmation(std::span<const uint8_t> packet) {
    std::vector<uint16_t> ids;
    const std::span<const uint8_t> payload = getPayload(packet);
    ids.reserve(payload.size() / 2);
    // Testing i + 1 keeps the two-byte read inside the payload: 5 bytes give two numbers.
    for (size_t i = 0; i + 1 < payload.size(); i += 2)
        ids.push_back(static_cast<uint16_t>(getLittle(payload.data() + i, 2)));
    return ids;
}

}  // namespace QNLib::Network::ICE
