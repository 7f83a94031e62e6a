// The recorder's end of a peer-to-peer UDP path to one remote viewer. One UDP socket on the
// service loop: it learns its public address from a STUN server, reports its candidates to its
// delegate (the ICE server, which posts them through the cloud service), takes the viewer's
// candidate text, checks candidate pairs (keyed with the viewer's ICE password, answered with its
// own), picks the best endpoint, nominates it, and then carries HTTP-over-ICE packets between the
// viewer and its HttpManager, which hands the requests to the recorder's API.
//
// HTTP packets are taken only from the best endpoint or from an endpoint whose connectivity check
// this channel accepted (the last 8 such); until a best endpoint is known, replies go to the
// source of the last HTTP packet taken. A datagram from anyone else is dropped.
//
// Runs on the service loop's thread and takes no lock. Made only by createInstance, held by a
// shared pointer; the 100 ms timer keeps it alive until close or the end of the loop. The request
// handler must outlive the channel's use of it: close the channel first.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QNLib/Network/ICE/IIceChannelSender.h"
#include "QNLib/Network/ICE/QNCandidatePairs.h"
#include "QNLib/Network/ICE/QNIceClock.h"
#include "QNLib/Network/ICE/QNIceHttpServerManager.h"
#include "QNLib/Network/ICE/QNServerSDPParser.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::HttpServer {
class IServerDelegate;
}

namespace QNLib::Network::ICE {

class ICEChannel;

class ICEChannelDelegate {
public:
    virtual ~ICEChannelDelegate() = default;
    // Once, when the binding to the STUN server ended (info without a reflexive address when it
    // failed).
    virtual void onStunComplete(const std::shared_ptr<ICEChannel>& channel, const SdpInfo& info) = 0;
};

struct ICEChannelOptions {
    IceClock clock = &steadyTime;
    // The 100 ms timer on the loop; tests without it call step() themselves.
    bool runTimer = true;
    // The host candidates' addresses; empty: the computer's own (findLocalAddresses).
    std::optional<std::vector<uint32_t>> hostAddresses;
    // Where the socket binds (0.0.0.0 port 0: any address, a free port).
    Endpoint bindEndpoint{boost::asio::ip::address_v4::any(), 0};
    IceHttpSettings http;
};

class ICEChannel : public std::enable_shared_from_this<ICEChannel>, public IIceChannelSender {
public:
    enum State : int { kGathering = 0, kChecking = 1, kConnected = 2, kGivenUp = 3 };
    static constexpr uint64_t kStepTicks = 1'000'000;  // 100 ms
    static constexpr uint64_t kDeadlineTicks = 180 * kTicksPerSecond;
    static constexpr size_t kAcceptedEndpoints = 8;
    static constexpr int kSocketBufferBytes = 65336;
    static constexpr size_t kReceiveBufferBytes = 65536;

    // Builds the channel (credentials, host addresses) and its socket; a socket that cannot be
    // made is logged and the channel comes without one (it then sends nothing). The delegate is
    // held weakly: it owns its channels.
    static std::shared_ptr<ICEChannel> createInstance(BoostIoServicePtr ioService,
                                                      HttpServer::IServerDelegate* serverDelegate,
                                                      std::weak_ptr<ICEChannelDelegate> delegate,
                                                      ICEChannelOptions options = {});
    ~ICEChannel() override;
    ICEChannel(const ICEChannel&) = delete;
    ICEChannel& operator=(const ICEChannel&) = delete;

    // -1 ("binding in progress") while a binding runs; else a binding of 4 attempts starts. 0.
    int requestStunServerReflexiveAddress(const Endpoint& stunServer);
    // -1 for an empty text or the one already taken; the parser's result for a text it refuses
    // (logged, the password masked); else 0: the deadline is now + 180 s and a pass of checks
    // starts.
    int setRemoteSdp(const std::string& sdp);
    // Cancels the timer, closes the socket, drops every connection; later datagrams are not
    // read. Idempotent.
    void close();

    // IIceChannelSender: to the best endpoint, else to the source of the last HTTP packet taken.
    int send(std::span<const uint8_t> packet) override;

    // One timer step (the nomination, the STUN binding, the checks, HTTP's timer). The channel's
    // own timer calls it every 100 ms; tests without that timer call it themselves.
    void step();
    // One received datagram, as the socket's reader hands it on; for tests that feed datagrams.
    void handlePacket(std::span<const uint8_t> datagram, const Endpoint& source);

    int state() const { return state_; }
    const Endpoint& bestEndpoint() const { return bestEndpoint_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    const std::vector<uint32_t>& hostAddresses() const { return hostAddresses_; }
    // The socket's local endpoint; port 0 without a socket.
    const Endpoint& localEndpoint() const { return localEndpoint_; }
    const std::shared_ptr<HttpManager>& httpManager() const { return httpManager_; }
    const CandidatePairs& pairs() const { return pairs_; }
    bool isClosed() const { return closed_; }

private:
    ICEChannel(BoostIoServicePtr ioService, HttpServer::IServerDelegate* serverDelegate,
               std::weak_ptr<ICEChannelDelegate> delegate, ICEChannelOptions options);
    int createSocket();
    void armTimer();
    void startReceive();
    void onTimerStunBinding();
    void onTimerCandidatePairs();
    void completeStunBinding();
    void beginPunchingHole();
    bool handleStunBindingRequest(std::span<const uint8_t> datagram, const Endpoint& source);
    bool isTrustedSource(const Endpoint& source) const;
    void sendTo(std::span<const uint8_t> bytes, const Endpoint& to);

    BoostIoServicePtr ioService_;
    HttpServer::IServerDelegate* serverDelegate_;
    std::weak_ptr<ICEChannelDelegate> delegate_;
    ICEChannelOptions options_;
    std::vector<uint8_t> receiveBuffer_;
    Endpoint senderEndpoint_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
    Endpoint localEndpoint_;
    std::shared_ptr<STUN::BindingRequest> stunRequest_;
    std::shared_ptr<STUN::BindingRequest> nominationRequest_;
    int state_ = kGathering;
    std::string username_;
    std::string password_;
    std::vector<uint32_t> hostAddresses_;
    std::shared_ptr<HttpManager> httpManager_;
    std::string remoteSdp_;
    CandidatePairs pairs_;
    std::unique_ptr<ServerSDPParser> sdpParser_;
    Endpoint bestEndpoint_{boost::asio::ip::address_v4::any(), 0};
    uint64_t deadline_ = 0;
    std::shared_ptr<boost::asio::steady_timer> timer_;
    // Sources of the connectivity checks accepted, newest last, and of the last HTTP packet taken.
    std::deque<Endpoint> acceptedEndpoints_;
    Endpoint lastHttpSource_{boost::asio::ip::address_v4::any(), 0};
    size_t strangerPackets_ = 0;
    bool closed_ = false;
};

}  // namespace QNLib::Network::ICE
