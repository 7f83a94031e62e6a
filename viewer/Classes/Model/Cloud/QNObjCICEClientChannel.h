// The viewer's end of the peer-to-peer UDP path to one recorder reached through the cloud service.
// Made from the recorder's candidate text and the STUN server of the recorder list; once started
// it learns its public address from the STUN server and gives its own candidate text to its
// delegate (the cloud manager, which posts it); on the manager's word it checks candidate pairs
// (keyed with the recorder's ICE password, answered with its own), picks the best endpoint, makes
// its HTTP channel over itself, and reports completion when the recorder nominates the path.
// Afterwards it carries the HTTP-over-ICE packets of the viewer's loaders, taking them only from
// its best endpoint.
//
// Runs on the viewer's main loop: its socket is a read source there and its timers are delayed
// calls to itself ("onTimer" every 0.1 s, "beginPunchingHole" 15 s after a pass without result).
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QNLib/Network/ICE/QNCandidatePairs.h"
#include "QNLib/Network/ICE/QNIceClock.h"
#include "QNLib/Network/ICE/QNServerSDPParser.h"
#include "QNLib/Network/STUN/QNStunBindingRequest.h"
#include "viewer/Classes/ObjC/UrlLoader/QNUdpSocket.h"

class QNIMainLoop;
class QNIceHttpChannel;
class QNObjCICEClientChannel;

class QNObjCICEClientChannelDelegate {
public:
    virtual ~QNObjCICEClientChannelDelegate() = default;
    // The binding to the STUN server ended: the viewer's candidate text (without a srflx line
    // when it failed).
    virtual void onStunComplete(QNObjCICEClientChannel& channel, const std::string& sdp) = 0;
    // The recorder nominated the path and the best endpoint is known; error is always empty.
    virtual void onHolePunchingComplete(QNObjCICEClientChannel& channel, const std::string& error) = 0;
};

struct QNICEClientChannelOptions {
    QNLib::Network::ICE::IceClock clock = &QNLib::Network::ICE::steadyTime;
    // The host candidates' addresses; empty: the computer's own.
    std::optional<std::vector<uint32_t>> localAddresses;
};

class QNObjCICEClientChannel : public QNUdpSocketDelegate,
                               public std::enable_shared_from_this<QNObjCICEClientChannel> {
public:
    using Endpoint = QNLib::Network::STUN::Endpoint;
    enum State : int { kIdle = 0, kStarted = 1, kPunching = 2, kConnected = 3, kComplete = 4 };
    static constexpr int kStepMs = 100;
    static constexpr int kRetryMs = 15000;

    // The channel in state 0, or null when the recorder's text, the socket (the recommended port,
    // else any free one) or the local addresses fail (logged with the text, its password masked).
    // The delegate is held weakly: it owns its channels.
    static std::shared_ptr<QNObjCICEClientChannel> createChannelWithRecorderId(
        std::shared_ptr<QNIMainLoop> loop, int recorderId, int recommendedUdpPort, const std::string& sdp,
        const std::string& stunAddress, int stunPort, std::weak_ptr<QNObjCICEClientChannelDelegate> delegate,
        QNICEClientChannelOptions options = {});
    ~QNObjCICEClientChannel() override;
    QNObjCICEClientChannel(const QNObjCICEClientChannel&) = delete;
    QNObjCICEClientChannel& operator=(const QNObjCICEClientChannel&) = delete;

    int parseSDP(const std::string& sdp);
    int createSocket();
    int getLocalAddresses();
    // -1 unless idle; else the STUN binding starts and the timer runs. Resumed after pause, the
    // channel punches again when told.
    int start();
    int requestStunServerReflexiveAddress();
    // Stops the timers and makes the channel deaf (state 0).
    int pause();
    // Closes the socket for good.
    void stop();
    // The cloud service has taken the viewer's text: a pass of checks starts (once per start).
    int beginPunchingHole();
    // To the best endpoint in a started channel: the socket's result; 0 and nothing sent in state 0.
    int sendHttpPacket(std::span<const uint8_t> bytes);

    int recorderId() const { return recorderId_; }
    int udpPort() const { return udpPort_; }
    int state() const { return state_; }
    const std::shared_ptr<QNIceHttpChannel>& httpChannel() const { return httpChannel_; }
    const Endpoint& bestEndpoint() const { return bestEndpoint_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    const std::shared_ptr<QNIMainLoop>& loop() const { return loop_; }
    const QNLib::Network::ICE::IceClock& clock() const { return options_.clock; }

    // QNUdpSocketDelegate
    void udpSocketOnRecvData(QNUdpSocket& socket, std::span<const uint8_t> data,
                             std::span<const uint8_t> fromAddress) override;

    // One step of the 0.1 s timer, for tests that drive the channel themselves.
    void onTimer();

private:
    QNObjCICEClientChannel(std::shared_ptr<QNIMainLoop> loop, int recorderId, int recommendedUdpPort,
                           const Endpoint& stun, std::weak_ptr<QNObjCICEClientChannelDelegate> delegate,
                           QNICEClientChannelOptions options);
    void scheduleTimer();
    void onTimerStunBinding();
    void onTimerCandidatePairs();
    void onAddressGatheringComplete(bool success, const Endpoint& address);
    bool handleStunPacket(std::span<const uint8_t> data, const Endpoint& source);
    bool handleStunBindingRequest(std::span<const uint8_t> data, const Endpoint& source);
    bool handleStunServerBindingResponse(std::span<const uint8_t> data);
    void sendBuffer(std::span<const uint8_t> bytes, const Endpoint& to);
    void notifyComplete();

    std::shared_ptr<QNIMainLoop> loop_;
    QNICEClientChannelOptions options_;
    std::shared_ptr<QNUdpSocket> socket_;
    int udpPort_;
    std::string username_;
    std::string password_;
    int recorderId_;
    std::weak_ptr<QNObjCICEClientChannelDelegate> delegate_;
    Endpoint stunEndpoint_;
    std::vector<uint32_t> localAddresses_;
    std::shared_ptr<QNLib::Network::STUN::BindingRequest> stunServerBindingRequest_;
    std::unique_ptr<QNLib::Network::ICE::ServerSDPParser> sdpParser_;
    QNLib::Network::ICE::CandidatePairs candidatePairs_;
    int state_ = kIdle;
    Endpoint bestEndpoint_{boost::asio::ip::address_v4::any(), 0};
    bool isUseCandidateReceived_ = false;
    bool didStartHolePunching_ = false;
    std::shared_ptr<QNIceHttpChannel> httpChannel_;
};
