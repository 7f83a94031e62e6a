#include "QNLib/Network/ICE/QNIceHttpServerManager.h"

#include <algorithm>
#include <cassert>

#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::ICE {

HttpManager::HttpManager(std::weak_ptr<IIceChannelSender> channel,
                         HttpServer::IServerDelegate* serverDelegate, IceClock clock,
                         IceHttpSettings settings)
    : channel_(std::move(channel)),
      serverDelegate_(serverDelegate),
      clock_(clock ? std::move(clock) : IceClock(&steadyTime)),
      settings_(settings) {
    assert(serverDelegate_ && "ioService_ && serverDelegate_ && channel_");
}

HttpManager::~HttpManager() {
    clear();
}

void HttpManager::clear() {
    const auto connections = std::move(connections_);
    connections_.clear();
    for (const auto& connection : connections) letGo(connection);
}

void HttpManager::letGo(const std::shared_ptr<HttpConnection>& connection) {
    // A handler (a live stream) may still hold it: it must not call back into this manager.
    connection->detachDelegate();
    connection->release();
}

bool HttpManager::handlePacket(std::span<const uint8_t> packet, const std::string& source) {
    if (!isValid(packet)) return false;
    const uint64_t requestId = getRequestId(packet);
    const auto owner = std::find_if(connections_.begin(), connections_.end(), [&](const auto& connection) {
        return connection->requestId() == requestId;
    });
    if (owner != connections_.end()) {
        const auto connection = *owner;  // it may leave the list while it handles the packet
        connection->handlePacket(packet);
        // Done with its last confirmation: let go now rather than at the next tick, so that the
        // cap counts open exchanges only.
        if (connection->isFinished()) onConnectionClosed(connection);
        return true;
    }
    // Only a request with its text opens an exchange; anything else of an unknown id is late or
    // forged, and dropped.
    if (packet[1] != kRequestPacket || packet.size() <= kPacketHeaderSize) return true;
    if (connections_.size() >= settings_.maxConnections) {
        ++dropped_;
        const uint64_t now = clock_().getTicks();
        if (!droppedLogged_ || now - lastDropLog_ >= kDropLogTicks) {
            logErrorCode(__FILE__, __LINE__, "ICE connection limit: request dropped",
                         static_cast<int>(dropped_));
            droppedLogged_ = true;
            lastDropLog_ = now;
        }
        return true;
    }
    auto connection = std::make_shared<HttpConnection>(requestId, channel_, this, source, clock_, settings_);
    connections_.push_back(connection);
    connection->handlePacket(packet);
    return true;
}

void HttpManager::onTimer(uint64_t now) {
    std::vector<std::shared_ptr<HttpConnection>> kept;
    kept.reserve(connections_.size());
    const auto current = connections_;  // a connection's timer may close another's stream
    for (const auto& connection : current) {
        if (connection->isFinished()) {
            letGo(connection);
            continue;
        }
        connection->onTimer(now);
        if (connection->isFinished()) {
            letGo(connection);
            continue;
        }
        kept.push_back(connection);
    }
    // Connections opened during the pass (none on this thread today) stay too.
    for (const auto& connection : connections_)
        if (std::find(current.begin(), current.end(), connection) == current.end())
            kept.push_back(connection);
    connections_ = std::move(kept);
}

void HttpManager::onConnectionError(const std::shared_ptr<HttpServer::IConnection>& connection,
                                    const boost::system::error_code& error) {
    (void)connection;
    (void)error;  // the connection logged it; it is let go in onConnectionClosed
}

void HttpManager::onRequest(const std::shared_ptr<HttpServer::IConnection>& connection,
                            HttpServer::Request& request) {
    request.protocol = "ICE ";
    serverDelegate_->onRequest(request, connection);
}

void HttpManager::onConnectionClosed(const std::shared_ptr<HttpServer::IConnection>& connection) {
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [&](const auto& open) { return open == connection; });
    if (found == connections_.end()) return;
    const auto closed = *found;
    connections_.erase(found);
    letGo(closed);
}

}  // namespace QNLib::Network::ICE
