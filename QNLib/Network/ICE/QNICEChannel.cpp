#include "QNLib/Network/ICE/QNICEChannel.h"

#include <algorithm>
#include <boost/asio/socket_base.hpp>
#include <cassert>
#include <exception>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "QNLib/Util/Log.h"
#include "QNLibOS/Linux/LocalAddresses.h"

namespace QNLib::Network::ICE {
namespace {

constexpr const char* kCredentialAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
constexpr int kStunAttempts = 4;
constexpr int kNominationAttempts = 4;

std::vector<uint32_t> computerAddresses() {
    std::vector<uint32_t> out;
    for (const std::string& text : findLocalAddresses()) {
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address_v4(text, ec);
        if (!ec) out.push_back(address.to_uint());
    }
    return out;
}

ICEChannelOptions withClock(ICEChannelOptions options) {
    if (!options.clock) options.clock = &steadyTime;
    return options;
}

std::string endpointText(const Endpoint& endpoint) {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Raises the socket's buffer of the option's kind to bytes, never lowers it.
template <class Option>
void raiseBuffer(boost::asio::ip::udp::socket& socket, int bytes) {
    boost::system::error_code ec;
    Option current;
    socket.get_option(current, ec);
    if (!ec && current.value() >= bytes) return;
    socket.set_option(Option(bytes), ec);
}

}  // namespace

std::shared_ptr<ICEChannel> ICEChannel::createInstance(BoostIoServicePtr ioService,
                                                       HttpServer::IServerDelegate* serverDelegate,
                                                       std::weak_ptr<ICEChannelDelegate> delegate,
                                                       ICEChannelOptions options) {
    assert(ioService && serverDelegate && "ioService && delegate");
    std::shared_ptr<ICEChannel> channel;
    try {
        channel.reset(
            new ICEChannel(std::move(ioService), serverDelegate, std::move(delegate), std::move(options)));
    } catch (const std::exception& ex) {
        logException(__FILE__, __LINE__, ex, "ICE channel credentials");
        return nullptr;
    }
    channel->httpManager_ = std::make_shared<HttpManager>(channel, channel->serverDelegate_,
                                                          channel->options_.clock, channel->options_.http);
    if (int rc = channel->createSocket(); rc != 0)
        logErrorCode(__FILE__, __LINE__, "ICE channel without a socket", rc);
    return channel;
}

ICEChannel::ICEChannel(BoostIoServicePtr ioService, HttpServer::IServerDelegate* serverDelegate,
                       std::weak_ptr<ICEChannelDelegate> delegate, ICEChannelOptions options)
    : ioService_(std::move(ioService)),
      serverDelegate_(serverDelegate),
      delegate_(std::move(delegate)),
      options_(withClock(std::move(options))),
      receiveBuffer_(kReceiveBufferBytes),
      username_(String::randomString(6, kCredentialAlphabet)),
      password_(String::randomString(24, kCredentialAlphabet)),
      pairs_(options_.clock) {
    hostAddresses_ = options_.hostAddresses ? *options_.hostAddresses : computerAddresses();
}

ICEChannel::~ICEChannel() {
    if (httpManager_) httpManager_->clear();
}

int ICEChannel::createSocket() {
    if (socket_) {
        logError(__FILE__, __LINE__, "socket already exists", "");
        return -2;
    }
    auto socket = std::make_shared<boost::asio::ip::udp::socket>(*ioService_);
    boost::system::error_code ec;
    socket->open(boost::asio::ip::udp::v4(), ec);
    if (!ec) socket->bind(options_.bindEndpoint, ec);
    if (ec) {
        logErrorSystemMessage(__FILE__, __LINE__, "bind", ec);
        return -3;
    }
    localEndpoint_ = socket->local_endpoint(ec);
    if (ec) {
        logErrorSystemMessage(__FILE__, __LINE__, "local_address", ec);
        return -4;
    }
    raiseBuffer<boost::asio::socket_base::send_buffer_size>(*socket, kSocketBufferBytes);
    raiseBuffer<boost::asio::socket_base::receive_buffer_size>(*socket, kSocketBufferBytes);
    socket_ = std::move(socket);
    logInfo(__FILE__, __LINE__, "ICE channel socket", endpointText(localEndpoint_));
    if (options_.runTimer) {
        step();
        armTimer();
    }
    startReceive();
    return 0;
}

void ICEChannel::armTimer() {
    if (closed_) return;
    timer_ = std::make_shared<boost::asio::steady_timer>(*ioService_, std::chrono::microseconds(100'000));
    timer_->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error || self->closed_) return;
        self->step();
        self->armTimer();
    });
}

void ICEChannel::startReceive() {
    if (closed_ || !socket_) return;
    socket_->async_receive_from(
        boost::asio::buffer(receiveBuffer_), senderEndpoint_,
        [self = shared_from_this()](const boost::system::error_code& error, size_t count) {
            if (self->closed_) return;
            if (error) {
                logErrorSystemMessage(__FILE__, __LINE__, "read failed", error);
                return;
            }
            self->handlePacket(std::span<const uint8_t>(self->receiveBuffer_.data(), count),
                               self->senderEndpoint_);
            self->startReceive();
        });
}

void ICEChannel::close() {
    if (closed_) return;
    closed_ = true;
    if (timer_) timer_->cancel();
    if (socket_) {
        boost::system::error_code ec;
        socket_->close(ec);
    }
    if (httpManager_) httpManager_->clear();
    stunRequest_.reset();
    nominationRequest_.reset();
}

int ICEChannel::requestStunServerReflexiveAddress(const Endpoint& stunServer) {
    if (stunRequest_) {
        logError(__FILE__, __LINE__, "binding in progress", "");
        return -1;
    }
    stunRequest_ = std::make_shared<STUN::BindingRequest>(kStunAttempts, stunServer, false, options_.clock);
    return 0;
}

int ICEChannel::setRemoteSdp(const std::string& sdp) {
    if (sdp.empty() || sdp == remoteSdp_) return -1;
    int result = 0;
    auto parser = std::make_unique<ServerSDPParser>(sdp, result);
    if (result != 0) {
        logErrorStringCode(__FILE__, __LINE__, maskSdpPassword(sdp), result);
        return result;
    }
    sdpParser_ = std::move(parser);
    deadline_ = options_.clock().getTicks() + kDeadlineTicks;
    remoteSdp_ = sdp;
    beginPunchingHole();
    return 0;
}

void ICEChannel::beginPunchingHole() {
    if (!sdpParser_ || sdpParser_->getCandidates().empty()) {
        logError(__FILE__, __LINE__, "missing sdpParser", "");
        return;
    }
    if (options_.clock().getTicks() > deadline_) {
        logError(__FILE__, __LINE__, "timeout connecting to client", "");
        return;
    }
    state_ = kChecking;
    pairs_.setCandidates(sdpParser_->getCandidates(), sdpParser_->getUsername(), username_,
                         sdpParser_->getPassword());
}

void ICEChannel::step() {
    if (closed_) return;
    onTimerStunBinding();
    onTimerCandidatePairs();
    if (httpManager_) httpManager_->onTimer(options_.clock().getTicks());
}

void ICEChannel::onTimerStunBinding() {
    if (nominationRequest_) {
        STUN::StunMessage message;
        const int rc = nominationRequest_->getNextMessage(message);
        if (rc == 0) {
            sendTo(message.bytes(), nominationRequest_->getRemoteEndpoint());
        } else if (rc == 1) {
            nominationRequest_.reset();
        }
    }
    if (state_ == kGathering && stunRequest_) {
        STUN::StunMessage message;
        const int rc = stunRequest_->getNextMessage(message);
        if (rc == 0) {
            sendTo(message.bytes(), stunRequest_->getRemoteEndpoint());
        } else if (rc == 1) {
            completeStunBinding();
        }
    }
}

void ICEChannel::completeStunBinding() {
    const auto request = std::move(stunRequest_);
    stunRequest_.reset();
    SdpInfo info;
    info.username = username_;
    info.password = password_;
    info.hostAddresses = hostAddresses_;
    info.baseAddress = localEndpoint_.address().to_string();
    info.basePort = localEndpoint_.port();
    if (request && request->isSucceeded()) {
        info.reflexiveAddress = request->getFoundAddress().address().to_string();
        info.reflexivePort = request->getFoundAddress().port();
    }
    if (const auto delegate = delegate_.lock()) delegate->onStunComplete(shared_from_this(), info);
}

void ICEChannel::onTimerCandidatePairs() {
    if (state_ != kChecking) return;
    std::vector<SendPacket> packets;
    pairs_.getPacketsToSend(packets);
    for (const auto& packet : packets) sendTo(packet.bytes, packet.endpoint);
    if (state_ != kChecking || !pairs_.isFinished()) return;
    const Endpoint best = pairs_.getBestEndpoint();
    if (best.port() != 0) {
        logErrorString(__FILE__, __LINE__, "BEST:", endpointText(best).c_str());
        bestEndpoint_ = best;
        state_ = kConnected;
        nominationRequest_ =
            std::make_shared<STUN::BindingRequest>(kNominationAttempts, best, true, options_.clock);
        nominationRequest_->setUsernames(sdpParser_->getUsername(), username_, sdpParser_->getPassword());
    } else {
        state_ = kGivenUp;
        beginPunchingHole();
    }
}

void ICEChannel::handlePacket(std::span<const uint8_t> datagram, const Endpoint& source) {
    if (closed_) return;
    if (STUN::isStunMessage(datagram)) {
        if (handleStunBindingRequest(datagram, source)) return;
        if (stunRequest_ && stunRequest_->handleResponse(datagram)) {
            if (stunRequest_->isCompleted()) completeStunBinding();
            return;
        }
        if (nominationRequest_ && nominationRequest_->handleResponse(datagram)) return;
        pairs_.handleResponse(datagram);
        return;
    }
    if (!isValid(datagram)) return;
    if (!isTrustedSource(source)) {
        // Someone who passed no check of ours: not served.
        if (strangerPackets_++ % 1000 == 0)
            logErrorString(__FILE__, __LINE__, "HTTP packet from an unchecked endpoint",
                           endpointText(source).c_str());
        return;
    }
    lastHttpSource_ = source;
    httpManager_->handlePacket(datagram, source.address().to_string());
}

bool ICEChannel::isTrustedSource(const Endpoint& source) const {
    if (bestEndpoint_.port() != 0 && source == bestEndpoint_) return true;
    return std::find(acceptedEndpoints_.begin(), acceptedEndpoints_.end(), source) !=
           acceptedEndpoints_.end();
}

bool ICEChannel::handleStunBindingRequest(std::span<const uint8_t> datagram, const Endpoint& source) {
    if (!STUN::isBindingRequest(datagram)) return false;
    STUN::StunMessage request;
    STUN::StunMessage response;
    if (readConnectivityCheck(datagram, source, username_, password_, request, response) != 0) return true;
    pairs_.addRemoteEndpoint(source);
    const auto known = std::find(acceptedEndpoints_.begin(), acceptedEndpoints_.end(), source);
    if (known != acceptedEndpoints_.end()) acceptedEndpoints_.erase(known);
    acceptedEndpoints_.push_back(source);
    if (acceptedEndpoints_.size() > kAcceptedEndpoints) acceptedEndpoints_.pop_front();
    sendTo(response.bytes(), source);
    return true;
}

int ICEChannel::send(std::span<const uint8_t> packet) {
    if (closed_ || !socket_) return -1;
    if (bestEndpoint_.port() == 0) {
        if (lastHttpSource_.port() == 0) return -1;
        logErrorString(__FILE__, __LINE__, "no best endpoint. switched to ",
                       endpointText(lastHttpSource_).c_str());
        bestEndpoint_ = lastHttpSource_;
    }
    boost::system::error_code ec;
    socket_->send_to(boost::asio::buffer(packet.data(), packet.size()), bestEndpoint_, 0, ec);
    if (ec) {
        logErrorSystemMessage(__FILE__, __LINE__, endpointText(bestEndpoint_), ec);
        return ec.value();
    }
    return 0;
}

void ICEChannel::sendTo(std::span<const uint8_t> bytes, const Endpoint& to) {
    if (closed_ || !socket_) return;
    boost::system::error_code ec;
    socket_->send_to(boost::asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
    if (ec) logErrorSystemMessage(__FILE__, __LINE__, endpointText(to), ec);
}

}  // namespace QNLib::Network::ICE
