// One STUN binding transaction: its Binding Requests on a growing schedule, and its outcome, the
// address the other side saw. Every attempt is a message with a transaction id of its own; an
// answer to any of them completes the transaction. The owner sends what getNextMessage hands out
// from its 0.1 s timer and offers received datagrams to handleResponse. No I/O, no timer, no lock:
// one owner's thread uses it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "QNLib/Network/STUN/QNStunMessage.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::STUN {

class BindingRequest {
public:
    using Clock = std::function<Util::Time()>;

    // Attempts leave at 0, 0.25, 0.75, 1.5, 2.5 ... s: the gap after the n-th message is n x 0.25 s.
    static constexpr uint64_t kGapTicks = 2'500'000;

    // The first message is due at once (at the clock's time of construction).
    BindingRequest(int maxAttempts, const Endpoint& remoteEndpoint, bool useCandidate,
                   Clock clock = &Util::Time::now);
    virtual ~BindingRequest() = default;

    // USERNAME "remote:local" goes into the requests when remoteFragment is not empty. With
    // remotePassword every request carries MESSAGE-INTEGRITY keyed with it, and an answer counts
    // only with a MESSAGE-INTEGRITY keyed with it too; without, neither is written nor checked
    // (a STUN server's binding).
    void setUsernames(const std::string& remoteFragment, const std::string& localFragment,
                      const std::string& remotePassword = {});

    // 1: completed, nothing to send; -2: the next message is not due yet; -3: no message could be
    // built now (no random transaction id; logged), it is tried again at the next call; 0: out
    // holds a new request, which the owner sends to getRemoteEndpoint(). The call after the last
    // attempt marks the transaction failed, whatever the time, and so does a user name over 512
    // bytes, which no request can carry.
    int getNextMessage(StunMessage& out);

    // True when datagram answers one of the sent messages, and has then been applied: a success
    // response completes the transaction with its address, anything else of that transaction fails
    // it, except an answer without the right MESSAGE-INTEGRITY, which is dropped as never received
    // (false). A completed transaction takes further answers and changes nothing.
    bool handleResponse(std::span<const uint8_t> datagram);

    bool isCompleted() const { return failed_ || succeeded_; }
    bool isSucceeded() const { return succeeded_; }
    Util::Time getSucceessTime() const;
    // The address the other side saw; only once completed (0.0.0.0:0 after a failure).
    Endpoint getFoundAddress() const;
    const Endpoint& getRemoteEndpoint() const { return remoteEndpoint_; }
    // Every request sent so far, in order.
    const std::vector<StunMessage>& getSentMessages() const { return sentMessages_; }

private:
    int maxAttempts_;
    bool useCandidate_;
    Endpoint remoteEndpoint_;
    Clock clock_;
    std::string remoteFragment_;
    std::string localFragment_;
    std::string remotePassword_;
    Endpoint foundAddress_{boost::asio::ip::address_v4::any(), 0};
    Util::Time nextSendTime_;
    Util::Time successTime_;
    bool failed_ = false;
    bool succeeded_ = false;
    std::vector<StunMessage> sentMessages_;
};

}  // namespace QNLib::Network::STUN
