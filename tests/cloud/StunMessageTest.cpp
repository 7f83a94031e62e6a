// STUN messages on bytes: RFC 5769's test vectors, our own requests and answers read back, and
// datagrams no peer of ours would send.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

#include "QNLib/Network/STUN/QNStunMessage.h"
#include "QNLib/Util/ByteOrder.h"
#include "tests/cloud/CloudTestSupport.h"

namespace {

using namespace QNLib::Network::STUN;
using QNCloudTest::Bytes;
using QNCloudTest::RawMessage;
using QNCloudTest::view;

// The password and the mapped address that go with the RFC's sample messages. Tests that build
// their own requests also pass kSource as the sender's address.
const std::string kRfcPassword = "VOgYmcXo6WrTqBz/QlBxDz";
const Endpoint kSource(boost::asio::ip::make_address_v4("192.0.2.1"), 32853);

// The first two values go in the message type field of the header and the others in the type field
// of an attribute, so kRequest and kMapped can share a number. FINGERPRINT, 0x8028, is written out
// where it is used.
constexpr uint16_t kRequest = 0x0001;
constexpr uint16_t kSuccess = 0x0101;
constexpr uint16_t kMapped = 0x0001;
constexpr uint16_t kUsername = 0x0006;
constexpr uint16_t kIntegrity = 0x0008;
constexpr uint16_t kXorMapped = 0x0020;
constexpr uint16_t kUseCandidate = 0x0025;
constexpr uint16_t kSoftware = 0x8022;

// The attribute types of a message in order.
std::vector<uint16_t> attributeTypes(const Bytes& bytes) {
    std::vector<uint16_t> types;
    // Attributes start after the 20-byte header. The walk goes by the size of the buffer and not
    // by the header's length field, and it stops when fewer than 4 bytes are left for an
    // attribute's type and length.
    for (size_t at = 20; at + 4 <= bytes.size();) {
        types.push_back(QNLib::Util::readBe16(&bytes[at]));
        // The length field leaves out the padding, which fills the value up to a multiple of 4. A
        // 9-byte value takes 12 bytes, so the walk moves on by 16.
        at += 4 + ((QNLib::Util::readBe16(&bytes[at + 2]) + 3u) & ~3u);
    }
    return types;
}

TEST(StunVectors, SampleRequestVerifiesAndItsAnswerReadsBack) {
    const Bytes request = QNCloudTest::cloudData("rfc5769-request.bin");
    StunMessage read;
    StunMessage answer;
    // SOFTWARE, PRIORITY and ICE-CONTROLLED are skipped; MESSAGE-INTEGRITY and FINGERPRINT verify.
    ASSERT_EQ(read.initWithBindingRequest(view(request), kSource, &answer, kRfcPassword), 0);
    EXPECT_EQ(read.getUsername(), "evtj:h6vY");
    EXPECT_FALSE(read.isUseCandidate());
    // The answer has to repeat the request's transaction id, since that is how the requester
    // matches the two.
    EXPECT_TRUE(read.isSameTransaction(answer));
    EXPECT_EQ(attributeTypes(answer.bytes()), (std::vector<uint16_t>{kXorMapped, kIntegrity, 0x8028}));

    StunMessage back;
    Endpoint mapped;
    // The answer is protected with the same password that verified the request, so it reads back
    // with that one and fails with another.
    EXPECT_EQ(back.parseBindingResponse(view(answer.bytes()), &mapped, kRfcPassword), 0);
    EXPECT_EQ(mapped, kSource);
    EXPECT_EQ(back.parseBindingResponse(view(answer.bytes()), &mapped, "another password"),
              kStunBadIntegrity);

    // Without a password of ours MESSAGE-INTEGRITY is neither required nor written.
    ASSERT_EQ(read.initWithBindingRequest(view(request), kSource, &answer), 0);
    EXPECT_EQ(attributeTypes(answer.bytes()), (std::vector<uint16_t>{kXorMapped, 0x8028}));
    // Giving a password turns the check on: the same bytes that were accepted just above without
    // one are now refused.
    EXPECT_EQ(read.initWithBindingRequest(view(request), kSource, &answer, "wrong"), kStunBadIntegrity);
}

TEST(StunVectors, SampleResponsesGiveTheIPv4AddressOrNoAddress) {
    const Bytes ipv4 = QNCloudTest::cloudData("rfc5769-response-ipv4.bin");
    const Bytes ipv6 = QNCloudTest::cloudData("rfc5769-response-ipv6.bin");
    for (const std::string& password : {kRfcPassword, std::string()}) {
        StunMessage message;
        Endpoint mapped;
        EXPECT_EQ(message.parseBindingResponse(view(ipv4), &mapped, password), 0);
        EXPECT_EQ(mapped, kSource);
        // The IPv6 sample is well formed and passes its checks, so the result says that there is
        // no usable address, not that the message is damaged.
        EXPECT_EQ(message.parseBindingResponse(view(ipv6), &mapped, password), kStunNoAddress);
    }
}

// Every byte that FINGERPRINT or MESSAGE-INTEGRITY covers, flipped, is caught. The FINGERPRINT
// attribute's own type and length are not: changed, it is another attribute, which after
// MESSAGE-INTEGRITY is ignored.
TEST(StunVectors, OneFlippedByteGivesBadFingerprintOrIntegrity) {
    for (const char* name :
         {"rfc5769-request.bin", "rfc5769-response-ipv4.bin", "rfc5769-response-ipv6.bin"}) {
        const Bytes vector = QNCloudTest::cloudData(name);
        // The high byte of the type is 0x00 in a binding request and 0x01 in a success response,
        // which decides the method that reads the vector.
        const bool isRequest = vector[0] == 0x00;
        // Bytes 2 and 3 are the length field. The type in bytes 0 and 1 and the cookie in bytes 4
        // to 7 are left out, because errors there have result codes of their own, kStunWrongType
        // and kStunMalformed.
        std::vector<size_t> positions = {2, 3};
        for (size_t i = 8; i < vector.size(); ++i) {
            // The last 8 bytes are the FINGERPRINT attribute, 4 of type and length and 4 of value.
            // In a vector of 108 bytes this skips 100 to 103 and keeps 104 to 107.
            if (i < vector.size() - 8 || i >= vector.size() - 4) positions.push_back(i);
        }
        for (size_t i : positions) {
            Bytes flipped = vector;
            flipped[i] ^= 0x01;
            StunMessage message;
            StunMessage answer;
            Endpoint mapped;
            const int rc = isRequest
                               ? message.initWithBindingRequest(view(flipped), kSource, &answer, kRfcPassword)
                               : message.parseBindingResponse(view(flipped), &mapped, kRfcPassword);
            // Either code will do: which of the two checks notices the change first is not part of
            // what is tested.
            EXPECT_TRUE(rc == kStunBadFingerprint || rc == kStunBadIntegrity)
                << name << " byte " << i << ": " << rc;
        }
    }
}

TEST(StunWriters, OurRequestsCarryTheirAttributesInOrder) {
    StunMessage plain;
    ASSERT_EQ(plain.initBindingRequest("", false), 0);
    EXPECT_EQ(plain.bytes().size(), 28u);  // header and FINGERPRINT only: what a STUN server gets
    EXPECT_EQ(attributeTypes(plain.bytes()), (std::vector<uint16_t>{0x8028}));

    StunMessage check;
    ASSERT_EQ(check.initBindingRequest("abcdef:ghijkl", true, "remotepassword"), 0);
    // The order matters to the reader. MESSAGE-INTEGRITY covers what stands before it, so the name
    // and the flag must come first, and FINGERPRINT has to be the last attribute.
    EXPECT_EQ(attributeTypes(check.bytes()),
              (std::vector<uint16_t>{kUsername, kUseCandidate, kIntegrity, 0x8028}));
    EXPECT_EQ(check.bytes().size() % 4, 0u);
    // The length field leaves out the 20-byte header. Here the 13-byte name is padded to 16, so
    // the attributes take 20, 4, 24 and 8 bytes: the field holds 56 and the message has 76 bytes.
    EXPECT_EQ(QNLib::Util::readBe16(check.bytes().data() + 2), check.bytes().size() - 20);

    // Read by the other side with its own password.
    StunMessage read;
    StunMessage answer;
    const Endpoint source(boost::asio::ip::make_address_v4("10.1.2.3"), 4000);
    ASSERT_EQ(read.initWithBindingRequest(view(check.bytes()), source, &answer, "remotepassword"), 0);
    EXPECT_EQ(read.getUsername(), "abcdef:ghijkl");
    EXPECT_TRUE(read.isUseCandidate());
    Endpoint mapped;
    // A fresh message that sent no request can read the answer, so parseBindingResponse does not
    // tie an answer to a request. Callers need isSameTransaction for that.
    EXPECT_EQ(StunMessage().parseBindingResponse(view(answer.bytes()), &mapped, "remotepassword"), 0);
    EXPECT_EQ(mapped, source);
}

TEST(StunWriters, RefusesNamesOverTheLimitAndIPv6Addresses) {
    StunMessage message;
    ASSERT_EQ(message.initBindingRequest("", false), 0);
    EXPECT_EQ(message.appendUsername(std::string(510, 'a') + ":bc"), -1);  // 513 bytes
    // Follows a refused name on the same message, so a refusal must leave the message fit for
    // another append.
    EXPECT_EQ(message.appendUsername(std::string(509, 'a') + ":bc"), 0);   // 512 bytes
    const Endpoint ipv6(boost::asio::ip::make_address("2001:db8::1"), 5000);
    EXPECT_EQ(message.appendXorMappedAddress(ipv6), -1);

    StunMessage read;
    StunMessage answer;
    StunMessage request;
    ASSERT_EQ(request.initBindingRequest("", false), 0);
    // The request itself is good. What fails is writing the sender's IPv6 address into the answer,
    // and the answer must then stay empty so that no half-built message can be sent.
    EXPECT_EQ(read.initWithBindingRequest(view(request.bytes()), ipv6, &answer), kStunCannotWriteAddress);
    EXPECT_TRUE(answer.bytes().empty());
}

TEST(StunBadInput, ShortDatagramsAreRefusedWithoutReadingPastThem) {
    const Bytes request = QNCloudTest::cloudData("rfc5769-request.bin");
    // Covers each size below the 20-byte header, the empty datagram included.
    for (size_t size = 0; size < 20; ++size) {
        // A copy of exactly that size, so that AddressSanitizer sees any read beyond it.
        const Bytes cut(request.begin(), request.begin() + size);
        std::span<const uint8_t> datagram(cut.data(), cut.size());
        StunMessage message;
        StunMessage answer;
        Endpoint mapped;
        EXPECT_EQ(message.initWithBindingRequest(datagram, kSource, &answer), kStunMalformed) << size;
        EXPECT_EQ(message.parseBindingResponse(datagram, &mapped), kStunMalformed) << size;
        EXPECT_EQ(message.parseBindingResponse(datagram), kStunMalformed) << size;
        EXPECT_FALSE(isStunMessage(datagram));
        EXPECT_FALSE(isBindingRequest(datagram));
        // Two messages that hold nothing must not count as the same transaction, or a failed read
        // could match a request that was never built.
        EXPECT_FALSE(message.isSameTransaction(StunMessage()));
    }
    Bytes noCookie = request;
    // Byte 4 is the first of the magic cookie, 0x2112A442, without which a datagram is not taken
    // for STUN.
    noCookie[4] = 0;
    StunMessage message;
    StunMessage answer;
    EXPECT_EQ(message.initWithBindingRequest(view(noCookie), kSource, &answer), kStunMalformed);
    EXPECT_EQ(message.initWithBindingRequest({}, kSource, &answer), kStunMalformed);
}

// The username is compared whatever the result, so a refused request must leave the name empty.
struct RequestCase {
    const char* name;
    Bytes datagram;
    std::string password;
    int result;
    std::string username;
};

class StunBadRequests : public testing::TestWithParam<RequestCase> {};

TEST_P(StunBadRequests, AreReadAsTheyShould) {
    StunMessage message;
    StunMessage answer;
    EXPECT_EQ(
        message.initWithBindingRequest(view(GetParam().datagram), kSource, &answer, GetParam().password),
        GetParam().result);
    EXPECT_EQ(message.getUsername(), GetParam().username);
}

// A name the reader accepts: 13 bytes of plain ASCII with a colon, well inside the limits that the
// username cases probe.
const std::string kName = "abcdef:ghijkl";

// A bad username is no error: the request is accepted with result 0 and the name stays empty. The
// cases set the accepted length at 3 to 512 bytes and leave out names with a NUL or a byte outside
// ASCII. An attribute that runs past the end stops the reading, also without an error. Only a
// wrong message type, a bad FINGERPRINT or, when a password is given, a missing or wrong
// MESSAGE-INTEGRITY refuses the request.
INSTANTIATE_TEST_SUITE_P(
    Requests, StunBadRequests,
    testing::Values(
        RequestCase{"NoAttributes", RawMessage(kRequest).bytes(), "", 0, ""},
        RequestCase{"NotARequest", RawMessage(kSuccess).attribute(kUsername, kName).bytes(), "",
                    kStunWrongType, ""},
        // What was read before an attribute that runs past the datagram stands.
        RequestCase{"LengthOf65535",
                    RawMessage(kRequest).attribute(kUsername, kName).declared(0x8022, 65535, {1, 2}).bytes(),
                    "", 0, kName},
        RequestCase{"LengthPastTheEnd",
                    RawMessage(kRequest).declared(kUsername, 16, {'a', 'b', ':', 'c'}).bytes(), "", 0, ""},
        RequestCase{"HeaderCutShort",
                    [] {
                        Bytes b = RawMessage(kRequest).attribute(kUsername, kName).bytes();
                        // These two bytes would begin another USERNAME, but its length is cut off.
                        // They must be ignored without harm to the name read before them.
                        b.push_back(0);
                        b.push_back(6);
                        return b;
                    }(),
                    "", 0, kName},
        RequestCase{
            "FingerprintNotLast",
            RawMessage(kRequest).fingerprint().attribute(kUsername, kName).refreshFingerprint(20).bytes(), "",
            0, ""},
        RequestCase{"FingerprintOfLength3",
                    RawMessage(kRequest).attribute(kUsername, kName).declared(0x8028, 3, {1, 2, 3}).bytes(),
                    "", kStunBadFingerprint, ""},
        RequestCase{"FingerprintWrong",
                    [] {
                        Bytes b = RawMessage(kRequest).fingerprint().bytes();
                        // FINGERPRINT is the last attribute, so this changes only the checksum
                        // itself and none of the bytes it covers.
                        b.back() ^= 1;
                        return b;
                    }(),
                    "", kStunBadFingerprint, ""},
        RequestCase{
            "IntegrityOfWrongLength",
            RawMessage(kRequest).attribute(kUsername, kName).attribute(kIntegrity, Bytes(16, 7)).bytes(),
            "pw", kStunBadIntegrity, ""},
        RequestCase{"IntegrityMissing",
                    RawMessage(kRequest).attribute(kUsername, kName).fingerprint().bytes(), "pw",
                    kStunBadIntegrity, ""},
        RequestCase{"IntegrityOfAnotherKey",
                    RawMessage(kRequest).attribute(kUsername, kName).integrity("other").fingerprint().bytes(),
                    "pw", kStunBadIntegrity, ""},
        RequestCase{"IntegrityKeyedWithOurs",
                    RawMessage(kRequest).attribute(kUsername, kName).integrity("pw").fingerprint().bytes(),
                    "pw", 0, kName},
        // After MESSAGE-INTEGRITY only FINGERPRINT counts (RFC 5389 section 15.4).
        RequestCase{"UsernameAfterIntegrity",
                    RawMessage(kRequest).integrity("pw").attribute(kUsername, kName).fingerprint().bytes(),
                    "pw", 0, ""},
        RequestCase{"UsernameAfterIntegrityUnchecked",
                    RawMessage(kRequest).integrity("pw").attribute(kUsername, kName).bytes(), "", 0, ""},
        RequestCase{"UsernameOf0Bytes", RawMessage(kRequest).attribute(kUsername, "").bytes(), "", 0, ""},
        RequestCase{"UsernameOf2Bytes", RawMessage(kRequest).attribute(kUsername, "a:").bytes(), "", 0, ""},
        RequestCase{"UsernameOf3Bytes", RawMessage(kRequest).attribute(kUsername, "a:b").bytes(), "", 0,
                    "a:b"},
        RequestCase{"UsernameOf512Bytes",
                    RawMessage(kRequest).attribute(kUsername, std::string(510, 'x') + ":y").bytes(), "", 0,
                    std::string(510, 'x') + ":y"},
        RequestCase{"UsernameOf600Bytes",
                    RawMessage(kRequest).attribute(kUsername, std::string(598, 'x') + ":y").bytes(), "", 0,
                    ""},
        RequestCase{"UsernameWithAccent", RawMessage(kRequest).attribute(kUsername, "abc:d\xc3\xa9").bytes(),
                    "", 0, ""},
        RequestCase{"UsernameWithNul",
                    RawMessage(kRequest).attribute(kUsername, Bytes{'a', 'b', 0, ':', 'c'}).bytes(), "", 0,
                    ""},
        RequestCase{"UseCandidateAndUnknownAttributes",
                    RawMessage(kRequest)
                        .attribute(0x0024, Bytes(4, 1))
                        .attribute(0x8029, Bytes(8, 2))
                        .attribute(kUsername, kName)
                        .attribute(kUseCandidate, Bytes{})
                        .fingerprint()
                        .bytes(),
                    "", 0, kName}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResponseCase {
    const char* name;
    Bytes datagram;
    int result;
    std::string address;  // "ip:port" when the result is 0
};

class StunBadResponses : public testing::TestWithParam<ResponseCase> {};

// The same message object is parsed twice. The second call gives 0 in every case, even where the
// first reports a wrong type or a bad FINGERPRINT, so a caller that needs those results must ask
// for the address.
TEST_P(StunBadResponses, AreReadAsTheyShould) {
    StunMessage message;
    Endpoint mapped;
    // An assertion, because after an unexpected result the address has no meaning and comparing it
    // would only add noise.
    ASSERT_EQ(message.parseBindingResponse(view(GetParam().datagram), &mapped), GetParam().result);
    if (GetParam().result == 0) {
        EXPECT_EQ(mapped.address().to_string() + ":" + std::to_string(mapped.port()), GetParam().address);
    }
    // Without an address out only the header is read.
    EXPECT_EQ(message.parseBindingResponse(view(GetParam().datagram)), 0);
}

// Gives an attribute value with the port and address masked by the magic cookie, as
// XOR-MAPPED-ADDRESS holds them. Port 61000 is 0xEE48 and, XORed with 0x2112, is stored as 0xCF5A.
Bytes xorAt(const char* ip, uint16_t port) {
    return RawMessage::address(ip, port, true);
}
// The same value unmasked, as MAPPED-ADDRESS holds it.
Bytes plainAt(const char* ip, uint16_t port) {
    return RawMessage::address(ip, port, false);
}

// These cases fix how the address is chosen. XOR-MAPPED-ADDRESS wins over MAPPED-ADDRESS, and of
// two alike the later one counts. An address with port 0 is treated as absent, so a plain one with
// a real port can still take its place. A value that is too short, of another family or past the
// end of the datagram gives no address either, and the result is then kStunNoAddress.
INSTANTIATE_TEST_SUITE_P(
    Responses, StunBadResponses,
    testing::Values(
        ResponseCase{
            "XorMapped",
            RawMessage(kSuccess).attribute(kXorMapped, xorAt("203.0.113.7", 61000)).fingerprint().bytes(), 0,
            "203.0.113.7:61000"},
        ResponseCase{"BothPreferXor",
                     RawMessage(kSuccess)
                         .attribute(kMapped, plainAt("10.0.0.1", 1))
                         .attribute(kXorMapped, xorAt("203.0.113.7", 2))
                         .bytes(),
                     0, "203.0.113.7:2"},
        ResponseCase{"OnlyMapped", RawMessage(kSuccess).attribute(kMapped, plainAt("10.0.0.1", 1234)).bytes(),
                     0, "10.0.0.1:1234"},
        ResponseCase{"LaterReplacesEarlier",
                     RawMessage(kSuccess)
                         .attribute(kXorMapped, xorAt("10.0.0.1", 1))
                         .attribute(kXorMapped, xorAt("10.0.0.2", 2))
                         .bytes(),
                     0, "10.0.0.2:2"},
        ResponseCase{"PortZeroOnly", RawMessage(kSuccess).attribute(kXorMapped, xorAt("10.0.0.1", 0)).bytes(),
                     kStunNoAddress, ""},
        ResponseCase{"XorPortZeroFallsBackToMapped",
                     RawMessage(kSuccess)
                         .attribute(kXorMapped, xorAt("10.0.0.1", 0))
                         .attribute(kMapped, plainAt("10.0.0.3", 3))
                         .bytes(),
                     0, "10.0.0.3:3"},
        ResponseCase{"AddressOfLength4",
                     RawMessage(kSuccess).attribute(kXorMapped, Bytes{0, 1, 0x21, 0x12}).bytes(),
                     kStunNoAddress, ""},
        ResponseCase{"AddressOfFamily2",
                     RawMessage(kSuccess)
                         .attribute(kXorMapped,
                                    [] {
                                        Bytes b = xorAt("10.0.0.1", 5);
                                        // Byte 1 of the value is the address family, where 1 is
                                        // IPv4 and 2 is IPv6. The value keeps its 8 bytes, so this
                                        // also tests an IPv6 address that is too short to be one.
                                        b[1] = 2;
                                        return b;
                                    }())
                         .bytes(),
                     kStunNoAddress, ""},
        ResponseCase{"AddressPastTheEnd",
                     RawMessage(kSuccess).declared(kXorMapped, 8, {0, 1, 0x21, 0x12}).bytes(), kStunNoAddress,
                     ""},
        ResponseCase{"SoftwareSkipped",
                     RawMessage(kSuccess)
                         .attribute(kSoftware, "Coturn-4.6.1 'Gorst'")
                         .attribute(kXorMapped, xorAt("127.0.0.1", 9))
                         .fingerprint()
                         .bytes(),
                     0, "127.0.0.1:9"},
        ResponseCase{"AddressAfterIntegrityIgnored",
                     RawMessage(kSuccess).integrity("k").attribute(kXorMapped, xorAt("127.0.0.1", 9)).bytes(),
                     kStunNoAddress, ""},
        ResponseCase{
            "WrongFingerprint",
            [] {
                Bytes b =
                    RawMessage(kSuccess).attribute(kXorMapped, xorAt("10.0.0.1", 5)).fingerprint().bytes();
                // The address in this message is readable, yet the bad checksum must decide the
                // result.
                b.back() ^= 1;
                return b;
            }(),
            kStunBadFingerprint, ""},
        ResponseCase{"ErrorResponse", RawMessage(0x0111).attribute(0x0009, Bytes{0, 0, 4, 0}).bytes(),
                     kStunWrongType, ""},
        ResponseCase{"ARequest", RawMessage(kRequest).bytes(), kStunWrongType, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
