/*
 * Runs one transaction through two calls: getNextMessage builds and records requests until one is
 * answered or the attempts run out, and handleResponse matches datagrams against those records.
 * They meet in failed_ and succeeded_, and once either is set no later call changes the outcome.
 * setUsernames belongs before the first request, since requests already built keep their bytes.
 */
#include "QNLib/Network/STUN/QNStunBindingRequest.h"

#include <cassert>

namespace QNLib::Network::STUN {

// nextSendTime_ calls clock_, so clock_ must stay declared before it in the class. An empty clock
// falls back to Util::Time::now.
BindingRequest::BindingRequest(int maxAttempts, const Endpoint& remoteEndpoint, bool useCandidate,
                               Clock clock)
    : maxAttempts_(maxAttempts),
      useCandidate_(useCandidate),
      remoteEndpoint_(remoteEndpoint),
      clock_(clock ? std::move(clock) : Clock(&Util::Time::now)),
      nextSendTime_(clock_()) {}

void BindingRequest::setUsernames(const std::string& remoteFragment, const std::string& localFragment,
                                  const std::string& remotePassword) {
    remoteFragment_ = remoteFragment;
    localFragment_ = localFragment;
    remotePassword_ = remotePassword;
}

int BindingRequest::getNextMessage(StunMessage& out) {
    // A negative maxAttempts_ cast to size_t would be huge, so it counts as 0 and the first call
    // fails the transaction.
    if (sentMessages_.size() >= static_cast<size_t>(maxAttempts_ > 0 ? maxAttempts_ : 0) && !isCompleted()) {
        failed_ = true;
    }
    if (isCompleted()) return 1;
    const Util::Time now = clock_();
    if (now < nextSendTime_) return -2;
    const std::string username =
        remoteFragment_.empty() ? std::string() : remoteFragment_ + ":" + localFragment_;
    StunMessage message(now);
    if (int rc = message.initBindingRequest(username, useCandidate_, remotePassword_); rc != 0) {
        // Without a random id this step sends nothing and the next tries again; a name that
        // cannot be written never will be.
        if (rc == kStunNoTransactionId) return -3;
        failed_ = true;
        return 1;
    }
    sentMessages_.push_back(message);
    out = message;
    // The gap runs from this call's time, so a late call shifts all later attempts. After the
    // second message it is 2 x 2'500'000 ticks.
    nextSendTime_ = Util::Time(now.getTicks() + sentMessages_.size() * kGapTicks);
    return 0;
}

bool BindingRequest::handleResponse(std::span<const uint8_t> datagram) {
    StunMessage answer;
    // Without an address this checks and copies only, enough to compare transaction ids before
    // attributes are read.
    if (answer.parseBindingResponse(datagram) != 0) return false;
    bool ours = false;
    for (const auto& sent : sentMessages_) {
        if (sent.isSameTransaction(answer)) {
            ours = true;
            break;
        }
    }
    if (!ours) return false;
    if (isCompleted()) return true;
    Endpoint address;
    const int rc = answer.parseBindingResponse(datagram, &address, remotePassword_);
    // The transaction stays open here, so the genuine answer can still complete it.
    if (rc == kStunBadIntegrity) return false;
    if (rc != 0) {
        failed_ = true;
        return true;
    }
    foundAddress_ = address;
    succeeded_ = true;
    successTime_ = clock_();
    return true;
}

Util::Time BindingRequest::getSucceessTime() const {
    assert(isSucceeded());
    return successTime_;
}

Endpoint BindingRequest::getFoundAddress() const {
    assert(isCompleted());
    return foundAddress_;
}

}  // namespace QNLib::Network::STUN
