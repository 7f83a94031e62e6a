#include "QNLib/Network/ICE/QNCandidatePairs.h"

#include <boost/asio/ip/address.hpp>

#include "QNLib/Util/Log.h"

namespace QNLib::Network::ICE {

bool CandidatePair::toEndpoint(const Candidate& candidate, Endpoint& endpoint) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(candidate.address, ec);
    if (ec || address.is_unspecified() || candidate.port == 0 || candidate.port > 65535) return false;
    endpoint = Endpoint(address, static_cast<uint16_t>(candidate.port));
    return true;
}

CandidatePair::CandidatePair(const Candidate& candidate, const Endpoint& endpoint, Clock clock)
    : candidate_(candidate), request_(kAttempts, endpoint, false, std::move(clock)) {}

void CandidatePair::setUsernames(const std::string& remoteFragment, const std::string& localFragment,
                                 const std::string& remotePassword) {
    request_.setUsernames(remoteFragment, localFragment, remotePassword);
}

void CandidatePair::getPacketToSend(std::vector<SendPacket>& packets) {
    STUN::StunMessage message;
    if (request_.getNextMessage(message) == 0)
        packets.push_back({message.bytes(), request_.getRemoteEndpoint()});
}

CandidatePairs::CandidatePairs(Clock clock) : clock_(clock ? std::move(clock) : Clock(&Util::Time::now)) {}

std::shared_ptr<CandidatePair> CandidatePairs::makePair(const Candidate& candidate) {
    Endpoint endpoint;
    if (!CandidatePair::toEndpoint(candidate, endpoint)) return nullptr;
    auto pair = std::make_shared<CandidatePair>(candidate, endpoint, clock_);
    pair->setUsernames(remoteUsername_, localUsername_, remotePassword_);
    return pair;
}

void CandidatePairs::setCandidates(const std::vector<Candidate>& candidates,
                                   const std::string& remoteFragment, const std::string& localFragment,
                                   const std::string& remotePassword) {
    pairs_.clear();
    loggedFull_ = false;
    remoteUsername_ = remoteFragment;
    localUsername_ = localFragment;
    remotePassword_ = remotePassword;
    size_t dropped = 0;
    for (const auto& candidate : candidates) {
        auto pair = makePair(candidate);
        if (!pair) continue;
        if (pairs_.size() >= kMaxPairs) {
            ++dropped;
            continue;
        }
        pairs_.push_back(std::move(pair));
    }
    if (dropped > 0)
        logErrorCode(__FILE__, __LINE__, "candidates beyond the pair limit", static_cast<int>(dropped));
}

void CandidatePairs::getPacketsToSend(std::vector<SendPacket>& packets) {
    for (const auto& pair : pairs_) pair->getPacketToSend(packets);
}

bool CandidatePairs::handleResponse(std::span<const uint8_t> datagram) {
    for (const auto& pair : pairs_) {
        if (pair->handleResponse(datagram)) return true;
    }
    return false;
}

void CandidatePairs::addRemoteEndpoint(const Endpoint& source) {
    // Endpoint equality: address (with an IPv6 scope) and port; IPv4 never equals IPv6.
    for (const auto& pair : pairs_) {
        if (pair->getEndpoint() == source) return;
    }
    if (pairs_.size() >= kMaxPairs) {
        if (!loggedFull_)
            logErrorCode(__FILE__, __LINE__, "pair limit: learned endpoint dropped", source.port());
        loggedFull_ = true;
        return;
    }
    Candidate candidate;
    candidate.type = kCandidateLearned;
    candidate.address = source.address().to_string();
    candidate.port = source.port();
    candidate.priority = kFirstLearnedPriority - static_cast<uint32_t>(257 * pairs_.size());
    if (auto pair = makePair(candidate)) pairs_.push_back(std::move(pair));
}

bool CandidatePairs::isFinished() const {
    const uint64_t now = clock_().getTicks();
    for (const auto& pair : pairs_) {
        const auto& request = pair->getRequest();
        if (request.isSucceeded()) {
            const uint64_t success = request.getSucceessTime().getTicks();
            if (now > success && now - success > kSettleTicks) return true;
        } else if (!request.isCompleted()) {
            return false;
        }
    }
    return !pairs_.empty();
}

Endpoint CandidatePairs::getBestEndpoint() const {
    const CandidatePair* best = nullptr;
    for (const auto& pair : pairs_) {
        if (!pair->getRequest().isSucceeded() || pair->getCandidate().priority == 0) continue;
        if (!best || pair->getCandidate().priority > best->getCandidate().priority) best = pair.get();
    }
    return best ? best->getEndpoint() : Endpoint(boost::asio::ip::address_v4::any(), 0);
}

int readConnectivityCheck(std::span<const uint8_t> datagram, const Endpoint& source,
                          const std::string& ownFragment, const std::string& ownPassword,
                          STUN::StunMessage& request, STUN::StunMessage& response) {
    if (int rc = request.initWithBindingRequest(datagram, source, &response, ownPassword); rc != 0) return rc;
    const std::string& username = request.getUsername();
    const size_t colon = username.find(':');
    if (ownFragment.empty() || colon == std::string::npos || username.compare(0, colon, ownFragment) != 0) {
        response = STUN::StunMessage();
        return kOtherFragment;
    }
    return 0;
}

}  // namespace QNLib::Network::ICE
