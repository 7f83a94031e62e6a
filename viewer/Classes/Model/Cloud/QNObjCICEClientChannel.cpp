/*
 * Opens a UDP path from the viewer to a recorder and carries HTTP packets over it. The factory
 * parses the recorder's SDP, binds a socket and gathers local addresses; start asks a STUN server
 * for the outside address, and the delegate receives this side's SDP. beginPunchingHole then tries
 * candidate pairs until one is chosen as best endpoint. The state moves through kIdle, kStarted,
 * kPunching, kConnected and kComplete, driven by a repeating timer and by received datagrams.
 * pause goes back to kIdle, and stop closes the socket.
 */
#include "viewer/Classes/Model/Cloud/QNObjCICEClientChannel.h"

#include <net/if.h>
#include <netinet/in.h>

#include <boost/asio/ip/address.hpp>
#include <cassert>
#include <cstring>

#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"
#include "QNLibOS/Linux/LocalAddresses.h"
#include "viewer/Classes/Model/Cloud/QNIceHttpChannel.h"
#include "viewer/Classes/ObjC/QNIMainLoop.h"

namespace ice = QNLib::Network::ICE;
namespace stun = QNLib::Network::STUN;

namespace {

// Letters and digits only, so a user name cannot contain the ":" that joins the two sides' names
// in a STUN check.
constexpr const char* kCredentialAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
// These names, together with the channel's pointer, identify a delayed call in the loop;
// cancelling needs the same pair as scheduling.
constexpr const char* kTimerName = "onTimer";
constexpr const char* kPunchName = "beginPunchingHole";

std::string endpointText(const QNObjCICEClientChannel::Endpoint& endpoint) {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// The STUN server's address: numeric IPv6 (a "%" suffix gives the scope, by name or number), else
// numeric IPv4.
bool readStunAddress(const std::string& text, int port, QNObjCICEClientChannel::Endpoint& out) {
    // Checked before the narrowing casts below, where 65536 would turn into port 0.
    if (port <= 0 || port > 65535) return false;
    boost::system::error_code ec;
    const auto v6 = boost::asio::ip::make_address_v6(text, ec);
    if (!ec) {
        out = {v6, static_cast<uint16_t>(port)};
        return true;
    }
    // Reached when the text is not IPv6. A host name fails here too, as nothing is looked up.
    const auto v4 = boost::asio::ip::make_address_v4(text, ec);
    if (ec) return false;
    out = {v4, static_cast<uint16_t>(port)};
    return true;
}

// The sender of a datagram from its socket address; false for a family other than IPv4 and IPv6.
bool endpointOf(std::span<const uint8_t> address, QNObjCICEClientChannel::Endpoint& out) {
    sockaddr_storage storage{};
    // The first test makes the family field readable, the second keeps the copy inside storage.
    if (address.size() < sizeof(sa_family_t) || address.size() > sizeof storage) return false;
    std::memcpy(&storage, address.data(), address.size());
    // The family alone is not enough: the bytes received must also cover the whole structure that
    // is read.
    if (storage.ss_family == AF_INET && address.size() >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        // Socket addresses hold network byte order, while the Boost types take the address number
        // and port in host order.
        out = {boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr)), ntohs(in->sin_port)};
        return true;
    }
    if (storage.ss_family == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
        // The scope counts when addresses are compared, so it is kept for the later match against
        // the best endpoint.
        out = {boost::asio::ip::address_v6(bytes, in6->sin6_scope_id), ntohs(in6->sin6_port)};
        return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<QNObjCICEClientChannel> QNObjCICEClientChannel::createChannelWithRecorderId(
    std::shared_ptr<QNIMainLoop> loop, int recorderId, int recommendedUdpPort, const std::string& sdp,
    const std::string& stunAddress, int stunPort, std::weak_ptr<QNObjCICEClientChannelDelegate> delegate,
    QNICEClientChannelOptions options) {
    Endpoint stun;
    if (!readStunAddress(stunAddress, stunPort, stun)) {
        QNLib::logErrorString(__FILE__, __LINE__, "STUN address is not numeric: " + stunAddress,
                              std::to_string(stunPort).c_str());
        return nullptr;
    }
    std::shared_ptr<QNObjCICEClientChannel> channel;
    // The constructor draws the random credentials; a standard exception from it is logged and
    // turned into a null result.
    try {
        channel.reset(new QNObjCICEClientChannel(std::move(loop), recorderId, recommendedUdpPort, stun,
                                                 std::move(delegate), std::move(options)));
    } catch (const std::exception& ex) {
        QNLib::logException(__FILE__, __LINE__, ex, "ICE client channel credentials");
        return nullptr;
    }
    // Each step runs only if the one before gave 0, so rc holds the first failure.
    int rc = channel->parseSDP(sdp);
    if (rc == 0) rc = channel->createSocket();
    if (rc == 0) rc = channel->getLocalAddresses();
    if (rc != 0) {
        // The SDP contains the recorder's password, hence the masking before it is logged.
        QNLib::logErrorStringCode(__FILE__, __LINE__, ice::maskSdpPassword(sdp), rc);
        channel->stop();
        return nullptr;
    }
    return channel;
}

// candidatePairs_ reads options_ in its initialiser, so options_ must stay declared before it in
// the class. The body then fills in a missing clock, which lets the other methods call
// options_.clock without testing it.
QNObjCICEClientChannel::QNObjCICEClientChannel(std::shared_ptr<QNIMainLoop> loop, int recorderId,
                                               int recommendedUdpPort, const Endpoint& stun,
                                               std::weak_ptr<QNObjCICEClientChannelDelegate> delegate,
                                               QNICEClientChannelOptions options)
    : loop_(std::move(loop)),
      options_(std::move(options)),
      udpPort_(recommendedUdpPort),
      username_(QNLib::String::randomString(6, kCredentialAlphabet)),
      password_(QNLib::String::randomString(30, kCredentialAlphabet)),
      recorderId_(recorderId),
      delegate_(std::move(delegate)),
      stunEndpoint_(stun),
      candidatePairs_(options_.clock ? options_.clock : ice::IceClock(&ice::steadyTime)) {
    assert(loop_);
    if (!options_.clock) options_.clock = &ice::steadyTime;
}

QNObjCICEClientChannel::~QNObjCICEClientChannel() {
    stop();
}

int QNObjCICEClientChannel::parseSDP(const std::string& sdp) {
    if (sdpParser_) {
        QNLib::logError(__FILE__, __LINE__, "parser exists", "");
        return -1;
    }
    int result = 0;
    // Parsed into a local first: on failure sdpParser_ stays null, and a later call is not turned
    // away as a second one.
    auto parser = std::make_unique<ice::ServerSDPParser>(sdp, result);
    if (result != 0) {
        QNLib::logErrorStringCode(__FILE__, __LINE__, ice::maskSdpPassword(sdp), result);
        return result;
    }
    sdpParser_ = std::move(parser);
    return 0;
}

int QNObjCICEClientChannel::createSocket() {
    if (socket_) {
        QNLib::logError(__FILE__, __LINE__, "socket exists", "");
        return -1;
    }
    // The socket is given a plain pointer to this channel, so it must be stopped before the
    // channel goes; the destructor does that through stop.
    auto socket = std::make_shared<QNUdpSocket>(loop_, this);
    int rc = socket->init();
    if (rc == 0) {
        rc = socket->bindToPort(udpPort_);
        // If the recommended port cannot be bound, the socket is bound without naming one. With 0
        // there was no particular port to fall back from, so the first error stands.
        if (rc != 0 && udpPort_ != 0) rc = socket->bind();
    }
    if (rc != 0) {
        socket->stop();
        return rc;
    }
    socket_ = std::move(socket);
    // After the fallback the real port differs from the recommended one, and the SDP must name the
    // real one.
    udpPort_ = socket_->getLocalPort();
    return 0;
}

int QNObjCICEClientChannel::getLocalAddresses() {
    localAddresses_.clear();
    if (options_.localAddresses) {
        localAddresses_ = *options_.localAddresses;
    } else {
        std::vector<std::string> texts;
        if (ice::findLocalAddresses(texts) != 0) return -1;  // "getifaddrs failed" logged
        for (const std::string& text : texts) {
            boost::system::error_code ec;
            const auto address = boost::asio::ip::make_address_v4(text, ec);
            // Text that is not IPv4 is passed over, so the list holds IPv4 addresses only, as
            // host-order numbers.
            if (!ec) localAddresses_.push_back(address.to_uint());
        }
    }
    if (localAddresses_.empty()) {
        QNLib::logError(__FILE__, __LINE__, "no local addresses", "");
        return -2;
    }
    return 0;
}

int QNObjCICEClientChannel::start() {
    // Only an idle channel starts; a second start without a pause between gives -1 and changes
    // nothing.
    if (state_ != kIdle) return -1;
    state_ = kStarted;
    // A channel resumed after pause punches again once the service has its text.
    didStartHolePunching_ = false;
    // The result is not needed: -1 means a request from before a pause is still open, and that one
    // simply goes on.
    requestStunServerReflexiveAddress();
    // Clears calls left from an earlier run, so that one chain of timer calls is active.
    loop_->cancelPerform(this, kTimerName);
    loop_->cancelPerform(this, kPunchName);
    scheduleTimer();
    return 0;
}

int QNObjCICEClientChannel::requestStunServerReflexiveAddress() {
    if (stunServerBindingRequest_) {
        QNLib::logError(__FILE__, __LINE__, "binding in progress", "");
        return -1;
    }
    stunServerBindingRequest_ =
        std::make_shared<stun::BindingRequest>(4, stunEndpoint_, false, options_.clock);
    return 0;
}

// The socket, credentials and parsed SDP are kept, so start can resume. Until then incoming
// datagrams are dropped and sends do nothing.
int QNObjCICEClientChannel::pause() {
    loop_->cancelPerform(this, kTimerName);
    loop_->cancelPerform(this, kPunchName);
    state_ = kIdle;
    return 0;
}

// May be called repeatedly: a failed creation calls it, and the destructor then calls it again.
// With socket_ null the timer no longer renews itself.
void QNObjCICEClientChannel::stop() {
    if (loop_) loop_->cancelAllPerforms(this);
    if (socket_) {
        socket_->stop();
        socket_.reset();
    }
}

void QNObjCICEClientChannel::scheduleTimer() {
    // A weak pointer, so that a waiting call does not keep an abandoned channel alive.
    std::weak_ptr<QNObjCICEClientChannel> weak = weak_from_this();
    loop_->performAfterDelay(this, kTimerName, std::chrono::milliseconds(kStepMs), [weak] {
        if (const auto self = weak.lock()) self->onTimer();
    });
}

void QNObjCICEClientChannel::onTimer() {
    if (state_ == kIdle) return;
    const auto self = shared_from_this();  // a delegate call may let go of the channel
    onTimerStunBinding();
    onTimerCandidatePairs();
    if (httpChannel_) httpChannel_->onTimer(options_.clock().getTicks());
    // Tested again because a delegate called above may have paused or stopped the channel. Each
    // call schedules just the next one.
    if (state_ != kIdle && socket_) scheduleTimer();
}

void QNObjCICEClientChannel::onTimerStunBinding() {
    if (state_ != kStarted || !stunServerBindingRequest_) return;
    stun::StunMessage message;
    const int rc = stunServerBindingRequest_->getNextMessage(message);
    // 0 brings a message to send now and 1 means the request has ended, with or without an
    // address; other values leave this tick with nothing to do.
    if (rc == 0) {
        sendBuffer(message.bytes(), stunServerBindingRequest_->getRemoteEndpoint());
    } else if (rc == 1) {
        // Taken out of the member before the delegate is told, since a new request is refused
        // while the member is set.
        const auto request = std::move(stunServerBindingRequest_);
        stunServerBindingRequest_.reset();
        onAddressGatheringComplete(request->isSucceeded(), request->getFoundAddress());
    }
}

void QNObjCICEClientChannel::onAddressGatheringComplete(bool success, const Endpoint& address) {
    if (state_ != kStarted) return;
    ice::SdpInfo info;
    info.username = username_;
    info.password = password_;
    info.hostAddresses = localAddresses_;
    info.baseAddress = "0.0.0.0";
    info.basePort = socket_ ? socket_->getLocalPort() : udpPort_;
    // Without an answer from the STUN server the SDP still goes out, with the host addresses
    // alone.
    if (success) {
        info.reflexiveAddress = address.address().to_string();
        info.reflexivePort = address.port();
    }
    if (const auto delegate = delegate_.lock()) delegate->onStunComplete(*this, ice::generateSdp(info));
}

int QNObjCICEClientChannel::beginPunchingHole() {
    // A repeated call while punching has begun is harmless and gives 0, as does a call on an idle
    // channel.
    if (didStartHolePunching_ || state_ == kIdle) return 0;
    didStartHolePunching_ = true;
    if (state_ != kStarted) {
        QNLib::logErrorCode(__FILE__, __LINE__, "expected state", state_);
        return -1;
    }
    if (!sdpParser_ || sdpParser_->getCandidates().empty()) {
        QNLib::logError(__FILE__, __LINE__, "missing sdpParser", "");
        return -1;
    }
    state_ = kPunching;
    // Outgoing checks carry the recorder's user name and password; incoming ones are tested
    // against this side's own in handleStunBindingRequest.
    candidatePairs_.setCandidates(sdpParser_->getCandidates(), sdpParser_->getUsername(), username_,
                                  sdpParser_->getPassword());
    return 0;
}

void QNObjCICEClientChannel::onTimerCandidatePairs() {
    if (state_ != kPunching) return;
    std::vector<ice::SendPacket> packets;
    candidatePairs_.getPacketsToSend(packets);
    for (const auto& packet : packets) sendBuffer(packet.bytes, packet.endpoint);
    if (state_ != kPunching || !candidatePairs_.isFinished()) return;
    bestEndpoint_ = candidatePairs_.getBestEndpoint();
    // Port 0 marks that no pair worked. Any other port makes this endpoint the one HTTP packets
    // are sent to and accepted from.
    if (bestEndpoint_.port() != 0) {
        QNLib::logErrorString(__FILE__, __LINE__, "BEST: ", endpointText(bestEndpoint_).c_str());
        state_ = kConnected;
        httpChannel_ = QNIceHttpChannel::initWithIceChannel(shared_from_this());
        // Completion needs both a best endpoint and the recorder's use-candidate mark, in either
        // order. A mark that came early was remembered and counts now; a later one is handled on
        // arrival.
        if (isUseCandidateReceived_) notifyComplete();
        return;
    }
    // Flag and state both go back, because beginPunchingHole does nothing with the flag set and
    // fails outside kStarted. The retry follows after kRetryMs.
    didStartHolePunching_ = false;
    state_ = kStarted;
    loop_->cancelPerform(this, kPunchName);
    std::weak_ptr<QNObjCICEClientChannel> weak = weak_from_this();
    loop_->performAfterDelay(this, kPunchName, std::chrono::milliseconds(kRetryMs), [weak] {
        if (const auto self = weak.lock()) self->beginPunchingHole();
    });
}

void QNObjCICEClientChannel::notifyComplete() {
    // Set before the delegate is called, so a repeated use-candidate mark finds kComplete and does
    // not notify twice.
    state_ = kComplete;
    if (const auto delegate = delegate_.lock()) delegate->onHolePunchingComplete(*this, std::string());
}

void QNObjCICEClientChannel::udpSocketOnRecvData(QNUdpSocket& socket, std::span<const uint8_t> data,
                                                 std::span<const uint8_t> fromAddress) {
    (void)socket;
    if (state_ == kIdle) return;
    Endpoint source;
    if (!endpointOf(fromAddress, source)) return;
    const auto self = shared_from_this();
    // STUN and HTTP packets share the socket, so STUN is sorted out first, and from any sender, as
    // the best endpoint may not be known yet.
    if (handleStunPacket(data, source)) return;
    // HTTP packets come from the best endpoint only: nobody else answers a loader.
    if (!httpChannel_ || bestEndpoint_.port() == 0 || source != bestEndpoint_) return;
    httpChannel_->handlePacket(data);
}

// True for every STUN message, even one nobody wanted, which keeps it away from the HTTP loaders.
// Requests are tried first, then the STUN server's answer, and what remains goes to the candidate
// pairs.
bool QNObjCICEClientChannel::handleStunPacket(std::span<const uint8_t> data, const Endpoint& source) {
    if (!stun::isStunMessage(data)) return false;
    if (handleStunBindingRequest(data, source)) return true;
    if (handleStunServerBindingResponse(data)) return true;
    if (state_ == kStarted || state_ == kPunching) candidatePairs_.handleResponse(data);
    return true;
}

bool QNObjCICEClientChannel::handleStunBindingRequest(std::span<const uint8_t> data, const Endpoint& source) {
    if (!stun::isBindingRequest(data)) return false;
    stun::StunMessage request;
    stun::StunMessage response;
    const int rc = ice::readConnectivityCheck(data, source, username_, password_, request, response);
    // A check for another user name is logged; other failures are dropped silently. Both count as
    // handled and get no response.
    if (rc == ice::kOtherFragment) {
        QNLib::logErrorString(__FILE__, __LINE__, "UNAUTH BIND REQ:", endpointText(source).c_str());
        return true;
    }
    if (rc != 0) return true;
    // The sender may be missing from the recorder's SDP, since a NAT can give it a different
    // address or port toward this side.
    candidatePairs_.addRemoteEndpoint(source);
    sendBuffer(response.bytes(), source);
    if (request.isUseCandidate()) {
        if (state_ == kConnected) {
            notifyComplete();
        } else if (state_ == kStarted || state_ == kPunching) {
            isUseCandidateReceived_ = true;
        }
    }
    return true;
}

bool QNObjCICEClientChannel::handleStunServerBindingResponse(std::span<const uint8_t> data) {
    // The tests run in this order so that handleResponse is reached only with a request open; a
    // refusal lets the candidate pairs see the message.
    if (state_ != kStarted || !stunServerBindingRequest_ || !stunServerBindingRequest_->handleResponse(data))
        return false;
    // An accepted answer need not end the request; until it is completed, the timer goes on
    // driving it.
    if (stunServerBindingRequest_->isCompleted()) {
        const auto request = std::move(stunServerBindingRequest_);
        stunServerBindingRequest_.reset();
        onAddressGatheringComplete(request->isSucceeded(), request->getFoundAddress());
    }
    return true;
}

int QNObjCICEClientChannel::sendHttpPacket(std::span<const uint8_t> bytes) {
    // While paused a packet is dropped but reported as 0, so a loader does not see a send error.
    if (state_ == kIdle) return 0;
    if (!socket_ || !bestEndpoint_.address().is_v4()) return -1;
    // The socket takes the address in network order but the port in host order, so only the
    // address is converted.
    return socket_->send(bytes.data(), bytes.size(), htonl(bestEndpoint_.address().to_v4().to_uint()),
                         bestEndpoint_.port());
}

void QNObjCICEClientChannel::sendBuffer(std::span<const uint8_t> bytes, const Endpoint& to) {
    if (state_ == kIdle || !socket_) return;
    // The address test comes first because to_v4 throws for an IPv6 address. A failure is only
    // logged; the caller is not told.
    if (!to.address().is_v4() ||
        socket_->send(bytes.data(), bytes.size(), htonl(to.address().to_v4().to_uint()), to.port()) != 0)
        QNLib::logErrorString(__FILE__, __LINE__, "send failed", endpointText(to).c_str());
}
