// One STUN message (RFC 5389) as bytes, with the writers of the Binding Requests and Success
// Responses that the ICE channels exchange and the readers of what arrives. The attributes used are
// MAPPED-ADDRESS, XOR-MAPPED-ADDRESS (IPv4 only), USERNAME and USE-CANDIDATE (RFC 8445),
// MESSAGE-INTEGRITY with ICE's short-term credential (HMAC-SHA1 keyed with the password as it
// stands: our passwords are letters and digits, which SASLprep leaves unchanged) and FINGERPRINT.
// Every datagram read here comes from the network: every read is checked against the bytes there.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::STUN {

using Endpoint = boost::asio::ip::udp::endpoint;

// Result codes of the builders and readers.
inline constexpr int kStunMalformed = -1;        // absent, under 20 bytes, or no magic cookie
inline constexpr int kStunNoTransactionId = -2;  // the system's random source failed
inline constexpr int kStunWrongType = -3;        // not a Binding Request / not a success response
inline constexpr int kStunBadFingerprint = -4;
inline constexpr int kStunNoAddress = -5;     // no usable IPv4 mapped address
inline constexpr int kStunBadIntegrity = -6;  // MESSAGE-INTEGRITY missing or wrong
inline constexpr int kStunCannotWriteAddress = -20;

inline constexpr size_t kHeaderSize = 20;
inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr size_t kMaxUsernameBytes = 512;  // RFC 5389 section 15.3

// A plain value, copied freely; used from one thread at a time.
class StunMessage {
public:
    StunMessage();  // stamped with Util::Time::now()
    explicit StunMessage(Util::Time created);

    // A Binding Request with a fresh transaction id of 12 bytes from the system's cryptographic
    // random source, then USERNAME when username is not empty, USE-CANDIDATE when asked,
    // MESSAGE-INTEGRITY keyed with key when key is not empty, and FINGERPRINT. Returns 0, or
    // kStunNoTransactionId (logged) when no random id could be drawn; the message is then empty.
    int initBindingRequest(const std::string& username, bool useCandidate, const std::string& key = {});

    // Each appends one attribute and grows the header's length. username must be ours ("remote
    // fragment:local fragment", asserted); -1 for one over 512 bytes, nothing appended.
    int appendUsername(const std::string& username);
    int appendUseCandidate();
    // HMAC-SHA1 over the message so far with the length counting this attribute (RFC 5389 section
    // 15.4); comes after every attribute it covers and before FINGERPRINT.
    int appendMessageIntegrity(const std::string& key);
    int appendFingerprint();
    // -1 (logged "expected IPv4") for an endpoint that is not IPv4.
    int appendXorMappedAddress(const Endpoint& endpoint);

    // Reads a received Binding Request into this message and builds its success response into
    // response (another message): the request's transaction id, XOR-MAPPED-ADDRESS of source,
    // then MESSAGE-INTEGRITY keyed with ownPassword when one is given, and FINGERPRINT. With
    // ownPassword given the request must carry a MESSAGE-INTEGRITY keyed with it. Returns 0,
    // kStunMalformed, kStunWrongType, kStunBadFingerprint, kStunBadIntegrity, or
    // kStunCannotWriteAddress when source is not IPv4. On failure nothing is to be sent.
    int initWithBindingRequest(std::span<const uint8_t> datagram, const Endpoint& source,
                               StunMessage* response, const std::string& ownPassword = {});

    // Copies a received datagram into this message. Without address the check stops there (the
    // transaction id alone is wanted). With address it must be a success response with an IPv4
    // XOR-MAPPED-ADDRESS (preferred) or MAPPED-ADDRESS of a non-zero port, which is written to
    // address; with remotePassword it must also carry a MESSAGE-INTEGRITY keyed with it. Returns
    // 0, kStunMalformed, kStunWrongType, kStunBadFingerprint, kStunBadIntegrity or kStunNoAddress.
    int parseBindingResponse(std::span<const uint8_t> datagram, Endpoint* address = nullptr,
                             const std::string& remotePassword = {});

    // Bytes 8 to 19 equal; false when either message is shorter than a header.
    bool isSameTransaction(const StunMessage& other) const;

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    Util::Time getCreated() const { return created_; }
    // The USERNAME of a parsed message; empty when it had none or an invalid one.
    const std::string& getUsername() const { return username_; }
    bool isUseCandidate() const { return useCandidate_; }

private:
    struct Attributes;
    int readAttributes(Attributes& found, bool isResponse) const;
    // A MESSAGE-INTEGRITY was read and is keyed with key.
    bool hasIntegrity(const Attributes& found, const std::string& key) const;
    void setHeader(uint16_t type, const uint8_t* transactionId);
    void appendAttributeHeader(uint16_t type, uint16_t length);
    void setLength(size_t bodyLength);

    Util::Time created_;
    std::vector<uint8_t> bytes_;
    std::string username_;
    bool useCandidate_ = false;
};

// At least 20 bytes with the magic cookie at bytes 4 to 7.
bool isStunMessage(std::span<const uint8_t> datagram);
// isStunMessage and the message type 0x0001.
bool isBindingRequest(std::span<const uint8_t> datagram);

}  // namespace QNLib::Network::STUN
