// The other side's candidate text, then the pairs made of it and of checks from ever-changing
// sources: whatever the text, the reader keeps at most 100 candidates and credentials of at most
// 256 characters, the pairs stay at most 100 and check only IPv4 endpoints of a real port, and the
// masked text shows no password.
#include <boost/asio/ip/address_v4.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Network/ICE/QNCandidatePairs.h"

using namespace QNLib::Network::ICE;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int result = 1;
    ServerSDPParser parser(text, result);
    const auto candidates = parser.getCandidates();
    if (result != 0 && result != -1) __builtin_trap();
    if (result == -1 && (size <= ServerSDPParser::kMaxTextBytes || !candidates.empty())) __builtin_trap();
    if (candidates.size() > ServerSDPParser::kMaxCandidates) __builtin_trap();
    if (parser.getUsername().size() > ServerSDPParser::kMaxCredentialChars ||
        parser.getPassword().size() > ServerSDPParser::kMaxCredentialChars) {
        __builtin_trap();
    }

    CandidatePairs pairs([] { return QNLib::Util::Time::fromTicks(133000000000000000ULL); });
    pairs.setCandidates(candidates, parser.getUsername(), "ourfrg", parser.getPassword());
    for (uint32_t i = 0; i < 2 * CandidatePairs::kMaxPairs; ++i) {
        pairs.addRemoteEndpoint(
            Endpoint(boost::asio::ip::address_v4(0xC6336400 + i), static_cast<uint16_t>(1 + i)));
    }
    if (pairs.getPairs().size() > CandidatePairs::kMaxPairs) __builtin_trap();
    for (const auto& pair : pairs.getPairs()) {
        const Endpoint& endpoint = pair->getEndpoint();
        if (!endpoint.address().is_v4() || endpoint.address().is_unspecified() || endpoint.port() == 0)
            __builtin_trap();
    }
    std::vector<SendPacket> packets;
    pairs.getPacketsToSend(packets);
    if (packets.size() > CandidatePairs::kMaxPairs) __builtin_trap();

    int maskedResult = 1;
    ServerSDPParser masked(maskSdpPassword(text), maskedResult);
    if (!masked.getPassword().empty() && masked.getPassword() != "****") __builtin_trap();
    return 0;
}
