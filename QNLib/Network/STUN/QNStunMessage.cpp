/*
 * Builds and reads STUN messages in one byte buffer, bytes_. Writers append attributes to a header
 * that setHeader has started, and keep its length field in step; the order matters, because
 * MESSAGE-INTEGRITY and FINGERPRINT cover only the bytes before them. Readers copy the datagram
 * into bytes_, walk it with readAttributes into a separate Attributes, and check integrity when a
 * password is given. Only then do the user name and the address reach the message or the caller.
 */
#include "QNLib/Network/STUN/QNStunMessage.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <cassert>
#include <optional>

#include "QNLib/Util/ByteOrder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::STUN {

namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;

constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kUsername = 0x0006;
constexpr uint16_t kMessageIntegrity = 0x0008;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint16_t kUseCandidate = 0x0025;
constexpr uint16_t kFingerprint = 0x8028;

constexpr uint32_t kFingerprintXor = 0x5354554E;
constexpr size_t kIntegritySize = 20;  // an HMAC-SHA1
constexpr size_t kTransactionIdSize = 12;
constexpr uint8_t kFamilyIPv4 = 0x01;

// Rounds up to a multiple of 4, the alignment of attributes: 9 gives 12, while 12 stays 12.
size_t padded(size_t length) {
    return (length + 3) & ~size_t{3};
}

// The inner crc32 call with Z_NULL yields zlib's starting value. The bytes include the header, so
// its length field must hold its final value before this is called.
uint32_t fingerprintOf(const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(size))) ^
           kFingerprintXor;
}

// HMAC-SHA1 over the first `size` bytes of message, whose header length is taken to be
// lengthField (RFC 5389 section 15.4: the length as if MESSAGE-INTEGRITY were the last attribute).
bool integrityOf(const std::string& key, const uint8_t* message, size_t size, uint16_t lengthField,
                 std::array<uint8_t, kIntegritySize>& out) {
    // Works on a copy because the length field being hashed can differ from the one in the
    // message: a received message with a FINGERPRINT has a length that counts 8 bytes more.
    std::vector<uint8_t> input(message, message + size);
    Util::writeBe16(input.data() + 2, lengthField);
    unsigned int outLength = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), input.data(), input.size(), out.data(),
              &outLength) ||
        outLength != kIntegritySize) {
        logErrorCode(__FILE__, __LINE__, "HMAC-SHA1", static_cast<int>(ERR_get_error()));
        return false;
    }
    return true;
}

// Needs 8 readable bytes at value: one skipped, the family, the port at 2 and the address at 4.
// The caller has checked length and family. XOR with the cookie undoes appendXorMappedAddress: a
// stored port 0x3326 ^ 0x2112 gives 0x1234.
Endpoint readAddress(const uint8_t* value, bool xored) {
    uint16_t port = Util::readBe16(value + 2);
    uint32_t address = Util::readBe32(value + 4);
    if (xored) {
        port ^= static_cast<uint16_t>(kMagicCookie >> 16);
        address ^= kMagicCookie;
    }
    return Endpoint(boost::asio::ip::address_v4(address), port);
}

// The first byte that is neither ":" nor an ASCII letter or digit; npos when there is none.
size_t firstBadUsernameChar(const uint8_t* value, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = value[i];
        const bool ok =
            c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return i;
    }
    return std::string::npos;
}

}  // namespace

// What one walk over the attributes found. It is kept apart from the message's own fields so that
// a message refused later leaves username_ empty and useCandidate_ false.
struct StunMessage::Attributes {
    std::optional<size_t> integrityOffset;  // where a MESSAGE-INTEGRITY of the right size begins
    std::optional<Endpoint> xorMapped;
    std::optional<Endpoint> mapped;
    std::string username;
    bool useCandidate = false;
};

StunMessage::StunMessage() : created_(Util::Time::now()) {}

StunMessage::StunMessage(Util::Time created) : created_(created) {}

// Starts the message over, dropping all earlier bytes, with a length field of 0. transactionId
// must not point into this message's own bytes_, as assign zeroes them before the id is copied.
void StunMessage::setHeader(uint16_t type, const uint8_t* transactionId) {
    bytes_.assign(kHeaderSize, 0);
    Util::writeBe16(bytes_.data(), type);
    Util::writeBe32(bytes_.data() + 4, kMagicCookie);
    std::copy(transactionId, transactionId + kTransactionIdSize, bytes_.begin() + 8);
    username_.clear();
    useCandidate_ = false;
}

// bodyLength leaves out the 20 header bytes, so a message with a header alone has length 0.
void StunMessage::setLength(size_t bodyLength) {
    Util::writeBe16(bytes_.data() + 2, static_cast<uint16_t>(bodyLength));
}

// Writes type and length only; the caller adds the value and then updates the header's length. The
// length given is that of the value without padding. The assert holds because every writer leaves
// bytes_ at a multiple of 4.
void StunMessage::appendAttributeHeader(uint16_t type, uint16_t length) {
    assert((bytes_.size() % 4) == 0);
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    Util::writeBe16(bytes_.data() + at, type);
    Util::writeBe16(bytes_.data() + at + 2, length);
}

int StunMessage::initBindingRequest(const std::string& username, bool useCandidate, const std::string& key) {
    // RFC 5389 section 6: ids that nobody can guess, so that nobody can answer for the peer.
    std::array<uint8_t, kTransactionIdSize> id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
        logErrorCode(__FILE__, __LINE__, "RAND_bytes: no transaction id", static_cast<int>(ERR_get_error()));
        bytes_.clear();
        return kStunNoTransactionId;
    }
    setHeader(kBindingRequest, id.data());
    if (!username.empty()) {
        if (int rc = appendUsername(username); rc != 0) return rc;
    }
    // Goes before MESSAGE-INTEGRITY so that it is covered by it; readAttributes ignores a
    // USE-CANDIDATE that comes later.
    if (useCandidate) appendUseCandidate();
    if (!key.empty()) appendMessageIntegrity(key);
    return appendFingerprint();
}

int StunMessage::appendUsername(const std::string& username) {
    // The shortest name is one character on each side of the colon, as in "a:b". readAttributes
    // applies the same lower bound.
    assert(username.length() >= 3);
    assert(username.find(":") != username.npos);
    if (username.size() > kMaxUsernameBytes) {
        logErrorCode(__FILE__, __LINE__, "user name too long", static_cast<int>(username.size()));
        return -1;
    }
    appendAttributeHeader(kUsername, static_cast<uint16_t>(username.size()));
    bytes_.insert(bytes_.end(), username.begin(), username.end());
    // Padding the total size pads the value too, since the header and everything before are
    // already multiples of 4. A 9-byte name takes 4 + 12 bytes, while its attribute length stays
    // 9.
    bytes_.resize(padded(bytes_.size()), 0);
    setLength(bytes_.size() - kHeaderSize);
    return 0;
}

// The attribute is a bare flag: its presence is the message, so it has no value and needs no
// padding.
int StunMessage::appendUseCandidate() {
    appendAttributeHeader(kUseCandidate, 0);
    setLength(bytes_.size() - kHeaderSize);
    return 0;
}

int StunMessage::appendMessageIntegrity(const std::string& key) {
    assert((bytes_.size() % 4) == 0);
    const size_t at = bytes_.size();
    // The length as it will be once this attribute is in place: after a 9-byte user name at is 36,
    // so the field is 36 - 20 + 4 + 20 = 40. hasIntegrity computes the same number from the
    // attribute's offset.
    const auto lengthField = static_cast<uint16_t>(at - kHeaderSize + 4 + kIntegritySize);
    std::array<uint8_t, kIntegritySize> mac{};
    if (!integrityOf(key, bytes_.data(), at, lengthField, mac)) return -1;
    appendAttributeHeader(kMessageIntegrity, kIntegritySize);
    bytes_.insert(bytes_.end(), mac.begin(), mac.end());
    setLength(bytes_.size() - kHeaderSize);
    return 0;
}

int StunMessage::appendFingerprint() {
    assert((bytes_.size() % 4) == 0);
    // The length must count the 8 bytes of FINGERPRINT before the checksum is taken, because the
    // receiver computes it over a header that already includes them. The checksum itself covers
    // only the bytes ahead of the attribute, so nothing may be appended afterwards.
    setLength(bytes_.size() - kHeaderSize + 8);
    const uint32_t value = fingerprintOf(bytes_.data(), bytes_.size());
    appendAttributeHeader(kFingerprint, 4);
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    Util::writeBe32(bytes_.data() + at, value);
    return 0;
}

int StunMessage::appendXorMappedAddress(const Endpoint& endpoint) {
    if (!endpoint.address().is_v4()) {
        logError(__FILE__, __LINE__, "expected IPv4", endpoint.address().to_string().c_str());
        return -1;
    }
    appendAttributeHeader(kXorMappedAddress, 8);
    const size_t at = bytes_.size();
    // The zero fill also sets the first value byte, which is not written below.
    bytes_.resize(at + 8, 0);
    bytes_[at + 1] = kFamilyIPv4;
    Util::writeBe16(bytes_.data() + at + 2, endpoint.port() ^ static_cast<uint16_t>(kMagicCookie >> 16));
    Util::writeBe32(bytes_.data() + at + 4, endpoint.address().to_v4().to_uint() ^ kMagicCookie);
    setLength(bytes_.size() - kHeaderSize);
    return 0;
}

// Walks the attributes of bytes_ from the header on. An attribute whose declared length runs past
// the datagram ends the walk, and what was read before it stands. After a MESSAGE-INTEGRITY only
// FINGERPRINT counts (RFC 5389 section 15.4), and FINGERPRINT ends the walk, being last by rule.
int StunMessage::readAttributes(Attributes& found, bool isResponse) const {
    const size_t size = bytes_.size();
    size_t offset = kHeaderSize;
    // offset can pass size by up to 3 when the last value lacks its padding. The first test then
    // ends the loop before size - offset, which is unsigned, could wrap.
    while (offset < size && size - offset >= 4) {
        const uint8_t* attribute = bytes_.data() + offset;
        const uint16_t type = Util::readBe16(attribute);
        const size_t length = Util::readBe16(attribute + 2);
        // The length is the sender's claim. The subtraction cannot wrap, as the loop condition
        // left at least 4 bytes.
        if (length > size - offset - 4) break;
        const uint8_t* value = attribute + 4;
        if (type == kFingerprint) {
            const uint32_t stored = length == 4 ? Util::readBe32(value) : 0;
            // offset is where FINGERPRINT begins, so the checksum covers exactly what
            // appendFingerprint covered. With a wrong length, stored is a placeholder 0 and the
            // first test refuses the message.
            if (length != 4 || stored != fingerprintOf(bytes_.data(), offset)) {
                if (isResponse) logErrorCode(__FILE__, __LINE__, "fingerprint", static_cast<int>(stored));
                return kStunBadFingerprint;
            }
            break;
        }
        // Attributes after MESSAGE-INTEGRITY are not covered by its HMAC, so they are stepped over
        // without being used.
        if (!found.integrityOffset) {
            switch (type) {
                case kMessageIntegrity:
                    // One of another size leaves the offset unset, and hasIntegrity then reports
                    // false as if the attribute were absent.
                    if (length == kIntegritySize) found.integrityOffset = offset;
                    break;
                case kUseCandidate:
                    found.useCandidate = true;
                    break;
                case kUsername:
                    // A bad name is logged and left out, but the walk goes on: the message is not
                    // refused for it.
                    if (length < 3 || length > kMaxUsernameBytes) {
                        logErrorCode(__FILE__, __LINE__, "invalid user attribute", static_cast<int>(length));
                    } else if (size_t bad = firstBadUsernameChar(value, length); bad != std::string::npos) {
                        logErrorCode(__FILE__, __LINE__, "invalid char in user attribute",
                                     static_cast<int>(bad));
                    } else {
                        found.username.assign(reinterpret_cast<const char*>(value), length);
                    }
                    break;
                case kXorMappedAddress:
                case kMappedAddress:
                    // Requests never need a mapped address, and the size test guards the fixed
                    // reads in readAddress. Other families are skipped, which can end in
                    // kStunNoAddress.
                    if (isResponse && length == 8 && value[1] == kFamilyIPv4) {
                        const Endpoint address = readAddress(value, type == kXorMappedAddress);
                        logErrorStringCode(__FILE__, __LINE__, address.address().to_string(), address.port());
                        (type == kXorMappedAddress ? found.xorMapped : found.mapped) = address;
                    }
                    break;
                default:
                    break;  // comprehension-required or not, other attributes are skipped
            }
        }
        // The declared length leaves out padding, so it is rounded up here: a 9-byte value moves
        // offset by 4 + 12 = 16.
        offset += 4 + padded(length);
    }
    return 0;
}

// Recomputes the HMAC over the bytes ahead of the attribute and compares in constant time.
// integrityOffset is set only for a 20-byte value that lies inside the datagram, so the comparison
// stays within bytes_.
bool StunMessage::hasIntegrity(const Attributes& found, const std::string& key) const {
    if (!found.integrityOffset) return false;
    const size_t at = *found.integrityOffset;
    std::array<uint8_t, kIntegritySize> expected{};
    return integrityOf(key, bytes_.data(), at, static_cast<uint16_t>(at - kHeaderSize + 4 + kIntegritySize),
                       expected) &&
           CRYPTO_memcmp(expected.data(), bytes_.data() + at + 4, kIntegritySize) == 0;
}

int StunMessage::initWithBindingRequest(std::span<const uint8_t> datagram, const Endpoint& source,
                                        StunMessage* response, const std::string& ownPassword) {
    // response must be another object: its setHeader zeroes its own bytes before copying the
    // transaction id out of this message's bytes_.
    assert(response && (response != this));
    if (!datagram.data() || !isStunMessage(datagram)) return kStunMalformed;
    bytes_.assign(datagram.begin(), datagram.end());
    username_.clear();
    useCandidate_ = false;
    if (Util::readBe16(bytes_.data()) != kBindingRequest) return kStunWrongType;
    Attributes found;
    if (int rc = readAttributes(found, false); rc != 0) return rc;
    if (!ownPassword.empty() && !hasIntegrity(found, ownPassword)) {
        logErrorCode(__FILE__, __LINE__, "check without valid message integrity", kBindingRequest);
        return kStunBadIntegrity;
    }
    // Set only after the checks above, so when ownPassword is given the name and the flag come
    // from attributes its HMAC covers.
    username_ = found.username;
    useCandidate_ = found.useCandidate;

    response->setHeader(kBindingSuccess, bytes_.data() + 8);
    if (int rc = response->appendXorMappedAddress(source); rc != 0) {
        logErrorCode(__FILE__, __LINE__, "appendXorMappedAddress", rc);
        response->bytes_.clear();
        return kStunCannotWriteAddress;
    }
    if (!ownPassword.empty()) response->appendMessageIntegrity(ownPassword);
    response->appendFingerprint();
    return 0;
}

int StunMessage::parseBindingResponse(std::span<const uint8_t> datagram, Endpoint* address,
                                      const std::string& remotePassword) {
    if (!datagram.data() || !isStunMessage(datagram)) return kStunMalformed;
    bytes_.assign(datagram.begin(), datagram.end());
    username_.clear();
    useCandidate_ = false;
    // handleResponse of the transaction uses this exit to learn whose answer it holds; neither
    // type nor attributes have been looked at yet.
    if (!address) return 0;

    const uint16_t type = Util::readBe16(bytes_.data());
    Attributes found;
    if (!remotePassword.empty()) {
        // Before the class: an error response that is not ours must not end the transaction
        // (RFC 5389 section 10.1.3: it is discarded as if never received).
        if (int rc = readAttributes(found, true); rc != 0) return rc;
        if (!hasIntegrity(found, remotePassword)) {
            logErrorCode(__FILE__, __LINE__, "answer without valid message integrity", type);
            return kStunBadIntegrity;
        }
    }
    // The mask keeps the two class bits: 0x0101 gives 0x0100, a success; an error response 0x0111
    // gives 0x0110 and a request 0x0001 gives 0, and both are refused.
    if ((type & 0x0110) != 0x0100) {
        logErrorCode(__FILE__, __LINE__, "failure", type);
        return kStunWrongType;
    }
    // With a password the attributes were already read above; without one they are read only now,
    // once the type is known to be a success.
    if (remotePassword.empty()) {
        if (int rc = readAttributes(found, true); rc != 0) return rc;
    }
    username_ = found.username;
    // Port 0 counts as no address, so an XOR-MAPPED-ADDRESS with port 0 still lets a usable
    // MAPPED-ADDRESS be taken. *address is left untouched on every failure.
    if (found.xorMapped && found.xorMapped->port() != 0) {
        *address = *found.xorMapped;
    } else if (found.mapped && found.mapped->port() != 0) {
        *address = *found.mapped;
    } else {
        logErrorCode(__FILE__, __LINE__, "xor address is not found", type);
        return kStunNoAddress;
    }
    return 0;
}

// Compares only the 12 id bytes, so a request and its response match although their types differ.
// A message left empty by a failed build matches nothing.
bool StunMessage::isSameTransaction(const StunMessage& other) const {
    if (bytes_.size() < kHeaderSize || other.bytes_.size() < kHeaderSize) return false;
    return std::equal(bytes_.begin() + 8, bytes_.begin() + kHeaderSize, other.bytes_.begin() + 8);
}

bool isStunMessage(std::span<const uint8_t> datagram) {
    // The size test must come before the cookie is read at bytes 4 to 7. Passing also guarantees
    // the full header that the readers rely on.
    return datagram.data() && datagram.size() >= kHeaderSize &&
           Util::readBe32(datagram.data() + 4) == kMagicCookie;
}

bool isBindingRequest(std::span<const uint8_t> datagram) {
    return isStunMessage(datagram) && Util::readBe16(datagram.data()) == kBindingRequest;
}

}  // namespace QNLib::Network::STUN
