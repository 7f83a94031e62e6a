// The connectivity checks of one ICE channel: one pair per remote candidate, each a STUN binding
// transaction of 9 attempts from the channel's one socket, keyed with the other side's password;
// remote endpoints learned from the other side's checks; when the checks have a result; the best
// endpoint. No I/O and no timer: the channel calls in from its 0.1 s timer and its receive path and
// sends what comes back. No lock: one channel's thread uses it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QNLib/Network/ICE/QNServerSDPParser.h"
#include "QNLib/Network/STUN/QNStunBindingRequest.h"

namespace QNLib::Network::ICE {

using Endpoint = STUN::Endpoint;

// One datagram to send.
struct SendPacket {
    std::vector<uint8_t> bytes;
    Endpoint endpoint;
};

class CandidatePair {
public:
    using Clock = STUN::BindingRequest::Clock;
    static constexpr int kAttempts = 9;

    // The endpoint a candidate can be checked at: a numeric IPv4 address other than 0.0.0.0 and a
    // port of 1 to 65535. The channels' sockets are IPv4, and 0.0.0.0 would reach this host, so
    // other candidates are kept by the reader but never checked.
    static bool toEndpoint(const Candidate& candidate, Endpoint& endpoint);

    // candidate must have an endpoint (toEndpoint).
    CandidatePair(const Candidate& candidate, const Endpoint& endpoint, Clock clock);
    virtual ~CandidatePair() = default;

    void setUsernames(const std::string& remoteFragment, const std::string& localFragment,
                      const std::string& remotePassword);
    bool handleResponse(std::span<const uint8_t> datagram) { return request_.handleResponse(datagram); }
    // Appends the request's next message with its endpoint when one is due.
    void getPacketToSend(std::vector<SendPacket>& packets);

    const Candidate& getCandidate() const { return candidate_; }
    const Endpoint& getEndpoint() const { return request_.getRemoteEndpoint(); }
    const STUN::BindingRequest& getRequest() const { return request_; }

private:
    Candidate candidate_;
    STUN::BindingRequest request_;
};

class CandidatePairs {
public:
    using Clock = CandidatePair::Clock;
    static constexpr size_t kMaxPairs = 100;  // RFC 8445 section 6.1.2.5
    // Learned endpoints rank between the other side's host (126) and srflx (100) candidates.
    static constexpr uint32_t kFirstLearnedPriority = 1862270719;  // 0x6EFFFEFF: type preference 110
    // A success is given this long for better pairs earlier in the list to catch up.
    static constexpr uint64_t kSettleTicks = 10'000'000;

    explicit CandidatePairs(Clock clock = &Util::Time::now);
    virtual ~CandidatePairs() = default;

    // A new pass: drops every pair and makes one per checkable candidate, in order, up to 100
    // (what lies beyond is logged once), each keyed with remotePassword.
    void setCandidates(const std::vector<Candidate>& candidates, const std::string& remoteFragment,
                       const std::string& localFragment, const std::string& remotePassword);
    void getPacketsToSend(std::vector<SendPacket>& packets);
    // Offers datagram to the pairs in order; true when one took it.
    bool handleResponse(std::span<const uint8_t> datagram);
    // For an accepted check (readConnectivityCheck) from source: a pair of a learned candidate
    // unless one exists for source. Beyond 100 pairs nothing is added, logged once per pass.
    void addRemoteEndpoint(const Endpoint& source);
    // The checks have a result: a success older than 1 s comes before the first pending pair, or
    // every pair has completed. False while there are no pairs.
    bool isFinished() const;
    // The endpoint of the succeeded pair of the greatest non-zero priority (the earlier on equal
    // priority); 0.0.0.0 port 0 when there is none.
    Endpoint getBestEndpoint() const;

    const std::vector<std::shared_ptr<CandidatePair>>& getPairs() const { return pairs_; }

private:
    std::shared_ptr<CandidatePair> makePair(const Candidate& candidate);

    Clock clock_;
    std::string remoteUsername_;
    std::string localUsername_;
    std::string remotePassword_;
    std::vector<std::shared_ptr<CandidatePair>> pairs_;
    bool loggedFull_ = false;
};

// Reads a datagram as the other side's connectivity check: a Binding Request whose USERNAME begins
// with ownFragment + ":" and whose MESSAGE-INTEGRITY is keyed with ownPassword, and builds its
// success response (keyed with ownPassword) for source. Returns 0 with request and response set;
// the caller then adds source (addRemoteEndpoint) and sends response to it. Otherwise the STUN
// reader's code, or kOtherFragment for a check meant for another channel, and nothing is sent.
inline constexpr int kOtherFragment = -7;
int readConnectivityCheck(std::span<const uint8_t> datagram, const Endpoint& source,
                          const std::string& ownFragment, const std::string& ownPassword,
                          STUN::StunMessage& request, STUN::StunMessage& response);

}  // namespace QNLib::Network::ICE
