// HTTP over one ICE channel on the recorder: turns the channel's HTTP packets into connections of
// the recorder's server framework, one per request id, and hands each request to the recorder's
// request handler (the API object) with the protocol tag "ICE " and the sender's address, as every
// server does. A request packet of a new id opens a connection, up to the settings' limit; other
// packets of unknown ids are dropped. The channel's 100 ms timer drives resends and confirmations
// and lets go of finished connections.
//
// Runs on the recorder service thread. Held by its channel; it holds the channel weakly, and the
// request handler must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QNLib/HttpServer/Common/IConnectionDelegate.h"
#include "QNLib/Network/ICE/QNIceHttpServerConnection.h"

namespace QNLib::HttpServer {
class IServerDelegate;
}

namespace QNLib::Network::ICE {

class HttpManager : public HttpServer::IConnectionDelegate, public std::enable_shared_from_this<HttpManager> {
public:
    static constexpr uint64_t kDropLogTicks = 60 * kTicksPerSecond;

    // channel and serverDelegate are required (asserted).
    HttpManager(std::weak_ptr<IIceChannelSender> channel, HttpServer::IServerDelegate* serverDelegate,
                IceClock clock = &steadyTime, IceHttpSettings settings = {});
    ~HttpManager() override;
    HttpManager(const HttpManager&) = delete;
    HttpManager& operator=(const HttpManager&) = delete;

    // A datagram from source that is not STUN: false when it is not a valid packet; true
    // otherwise, whether a connection took it or it was dropped.
    bool handlePacket(std::span<const uint8_t> packet, const std::string& source);
    // The channel's tick: each open connection's timer; finished ones are let go.
    void onTimer(uint64_t now);
    // Lets go of every connection (the channel closes).
    void clear();

    const std::vector<std::shared_ptr<HttpConnection>>& connections() const { return connections_; }

    // IConnectionDelegate
    void onConnectionError(const std::shared_ptr<HttpServer::IConnection>& connection,
                           const boost::system::error_code& error) override;
    void onRequest(const std::shared_ptr<HttpServer::IConnection>& connection,
                   HttpServer::Request& request) override;
    void onConnectionClosed(const std::shared_ptr<HttpServer::IConnection>& connection) override;

private:
    void letGo(const std::shared_ptr<HttpConnection>& connection);

    std::weak_ptr<IIceChannelSender> channel_;
    HttpServer::IServerDelegate* serverDelegate_;
    IceClock clock_;
    IceHttpSettings settings_;
    std::vector<std::shared_ptr<HttpConnection>> connections_;
    uint64_t lastDropLog_ = 0;
    bool droppedLogged_ = false;
    size_t dropped_ = 0;
};

}  // namespace QNLib::Network::ICE
