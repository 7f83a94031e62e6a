// The live connections of one server: it makes them through the server's factory, admits each
// accepted one within the server's caps (per server, per remote address), tags every request with
// the factory's protocol and hands it to the server's request handler. The delegate of every
// connection it makes. Runs on the recorder service thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/IConnectionDelegate.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::HttpServer {

class IConnectionFactory;
class IServerDelegate;

class ConnectionManager final : public IConnectionDelegate {
public:
    enum class Admission { Started, ServerFull, AddressFull };

    // delegate: not owned, outlives the manager. Both must be present.
    ConnectionManager(IServerDelegate* delegate, std::shared_ptr<IConnectionFactory> connectionFactory,
                      const ConnectionLimits& limits = {});
    // stopAll.
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Forgets the closed connections, then makes a new one (kept, not started).
    std::shared_ptr<IConnection> createConnection(const BoostIoServicePtr& loop);
    // An accepted connection from remoteAddress: started when the server and the address are
    // under their caps; otherwise forgotten and closed at once.
    Admission start(const std::shared_ptr<IConnection>& connection, const std::string& remoteAddress);
    // Closes every connection and forgets them all; each still writes what it has queued, without
    // calling back.
    void stopAll();

    // Started connections not yet closed.
    int startedCount() const { return started_; }
    int countFrom(const std::string& remoteAddress) const;
    // The cap per server in effect.
    int maxConnections() const { return limits_.maxConnections; }
    void setMaxConnections(int count) { limits_.maxConnections = count; }

    void onConnectionError(const std::shared_ptr<IConnection>& connection,
                           const boost::system::error_code& error) override;
    void onRequest(const std::shared_ptr<IConnection>& connection, Request& request) override;
    void onConnectionClosed(const std::shared_ptr<IConnection>& connection) override;

private:
    using Connections = std::map<std::shared_ptr<IConnection>, std::string>;

    // Drops one entry and its count; the iterator is invalid afterwards.
    void forget(Connections::iterator it);

    IServerDelegate* delegate_;
    std::shared_ptr<IConnectionFactory> connectionFactory_;
    ConnectionLimits limits_;
    // Every connection made and not yet forgotten, with its remote address once started ("" before).
    Connections connections_;
    std::map<std::string, int> perAddress_;
    int started_ = 0;
};

}  // namespace QNLib::HttpServer
