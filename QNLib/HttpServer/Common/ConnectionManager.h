// The live connections of one server: it makes them through the server's factory, admits each
// accepted one within the server's caps, tags every request with the factory's protocol and hands
// it to the server's request handler. The delegate of every connection it makes.
//
// The caps count the connections that have not signed in (none of their requests has passed
// access control yet): so many per server, and so many per remote address. A connection that
// would pass one closes the one among those counted that has waited longest (an idle socket, a
// request that trickles in, one waiting for its password's check, a connection kept open between
// requests); only when every counted one is writing a reply is the new one refused. Signed-in connections (viewers,
// streams, players) are counted apart, up to the same cap, and never closed to make room.
// Runs on the recorder service thread.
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
    // What start did to make room, for the server's log.
    struct Room {
        int closed = 0;  // connections closed for the new one
    };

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
    // under their caps, or once the longest-waiting connection in the way is closed; otherwise
    // forgotten and closed at once. room, when given, says what was closed.
    Admission start(const std::shared_ptr<IConnection>& connection, const std::string& remoteAddress,
                    Room* room = nullptr);
    // Closes every connection and forgets them all; each still writes what it has queued, without
    // calling back.
    void stopAll();

    // Started connections not yet closed, signed in or not.
    int startedCount() const { return started_; }
    int signedInCount() const { return signedIn_; }
    // Connections from remoteAddress that have not signed in.
    int countFrom(const std::string& remoteAddress) const;
    // The cap per server in effect.
    int maxConnections() const { return limits_.maxConnections; }
    void setMaxConnections(int count) { limits_.maxConnections = count; }

    void onConnectionError(const std::shared_ptr<IConnection>& connection,
                           const boost::system::error_code& error) override;
    void onRequest(const std::shared_ptr<IConnection>& connection, Request& request) override;
    void onConnectionClosed(const std::shared_ptr<IConnection>& connection) override;
    void onSignedIn(const std::shared_ptr<IConnection>& connection) override;

private:
    struct Entry {
        std::string address;  // "" until started
        bool signedIn = false;
    };
    using Connections = std::map<std::shared_ptr<IConnection>, Entry>;

    // Drops one entry and its count; the iterator is invalid afterwards.
    void forget(Connections::iterator it);
    // Closes the connection not signed in (from address, when given) that has waited longest for a
    // complete request; false when none is waiting.
    bool closeLongestWaiting(const std::string* address);

    IServerDelegate* delegate_;
    std::shared_ptr<IConnectionFactory> connectionFactory_;
    ConnectionLimits limits_;
    // Every connection made and not yet forgotten, with its remote address once started.
    Connections connections_;
    // Started connections that have not signed in, by address.
    std::map<std::string, int> perAddress_;
    int started_ = 0;
    int signedIn_ = 0;
};

}  // namespace QNLib::HttpServer
