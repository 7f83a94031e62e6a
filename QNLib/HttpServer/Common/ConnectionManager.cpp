// The connection manager of one server.
#include "QNLib/HttpServer/Common/ConnectionManager.h"

#include <cassert>
#include <chrono>
#include <vector>

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/IConnectionFactory.h"
#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::HttpServer {

ConnectionManager::ConnectionManager(IServerDelegate* delegate,
                                     std::shared_ptr<IConnectionFactory> connectionFactory,
                                     const ConnectionLimits& limits)
    : delegate_(delegate), connectionFactory_(std::move(connectionFactory)), limits_(limits) {
    // The factory is checked through the member because the parameter has been moved from by now.
    assert(delegate && connectionFactory_ && "delegate && connectionFactory");
}

ConnectionManager::~ConnectionManager() {
    stopAll();
    connectionFactory_.reset();
}

std::shared_ptr<IConnection> ConnectionManager::createConnection(const BoostIoServicePtr& loop) {
    QN_ASSERT_SERVICE_THREAD();
    for (auto it = connections_.begin(); it != connections_.end();) {
        // The next position is taken first, as forget erases the current one.
        auto next = std::next(it);
        if (it->first->isClosed()) forget(it);
        it = next;
    }
    std::shared_ptr<IConnection> connection = connectionFactory_->createConnection(loop, this);
    // The new entry has an empty address and counts towards no cap until start fills it in. A null
    // from the factory is returned without being kept.
    if (connection) connections_.emplace(connection, Entry{});
    return connection;
}

ConnectionManager::Admission ConnectionManager::start(const std::shared_ptr<IConnection>& connection,
                                                      const std::string& remoteAddress, Room* room) {
    QN_ASSERT_SERVICE_THREAD();
    auto it = connections_.find(connection);
    // A filled address marks a connection as started, so a second call changes no count. That is
    // also why an unreadable address becomes "?": left empty, the connection would look unstarted
    // and forget would not take its counts back.
    if (it != connections_.end() && !it->second.address.empty()) return Admission::Started;  // started before
    // The address is the key of the count; an unreadable one still counts under a name of its own.
    const std::string address = remoteAddress.empty() ? std::string("?") : remoteAddress;
    Admission admission = Admission::Started;
    // Signed-in connections are left out: with a cap of 1024, 1100 started and 100 signed in make
    // 1000, so there is room.
    if (started_ - signedIn_ >= limits_.maxConnections) {
        if (closeLongestWaiting(nullptr)) {
            if (room) ++room->closed;
        } else {
            admission = Admission::ServerFull;
        }
    }
    // The address is counted only now, since the connection closed for the server's cap may have
    // come from it. One start can close two connections, one for each cap.
    if (admission == Admission::Started && countFrom(address) >= limits_.maxConnectionsPerAddress) {
        if (closeLongestWaiting(&address)) {
            if (room) ++room->closed;
        } else {
            admission = Admission::AddressFull;
        }
    }
    // The closing may have made the server forget closed connections; look again.
    it = connections_.find(connection);
    if (admission != Admission::Started) {
        // A plain erase is enough, as this connection was never counted. It goes before close, so
        // a callback from close finds nothing.
        if (it != connections_.end()) connections_.erase(it);
        connection->close();
        return admission;
    }
    if (it == connections_.end()) it = connections_.emplace(connection, Entry{}).first;
    // The entry and the counts are complete before connection->start(), so that a close or a
    // sign-in reported from within it finds them right.
    it->second.address = address;
    ++perAddress_[address];
    ++started_;
    connection->start();
    return Admission::Started;
}

bool ConnectionManager::closeLongestWaiting(const std::string* address) {
    std::shared_ptr<IConnection> longest;
    auto since = std::chrono::steady_clock::time_point::max();
    for (const auto& [connection, entry] : connections_) {
        // The connection being admitted still has an empty address here, so it cannot be picked to
        // make room for itself.
        if (entry.address.empty() || entry.signedIn || connection->isClosed()) continue;
        if (address && entry.address != *address) continue;
        const auto waiting = connection->waitingSince();
        // The test is strict and since begins at the maximum, so a connection that reports the
        // maximum is never picked. Of two waiting since 10:00:05 and 10:00:02, the second is.
        if (waiting < since) {
            since = waiting;
            longest = connection;
        }
    }
    if (!longest) return false;
    // Forgotten first: a connection still writing (a refusal) lives on without counting.
    const auto it = connections_.find(longest);
    // The local shared pointer keeps the connection alive once forget has dropped the map's
    // reference.
    if (it != connections_.end()) forget(it);
    longest->detachDelegate();
    longest->close();
    return true;
}

void ConnectionManager::stopAll() {
    Connections connections;
    // The map is emptied before any connection is closed, so a callback cannot disturb the loop
    // below. A second call, such as the destructor's after an explicit stop, finds nothing to do.
    connections.swap(connections_);
    perAddress_.clear();
    started_ = 0;
    signedIn_ = 0;
    // A connection still writing lives on after this, maybe longer than the manager: it must not
    // call back, and the manager forgets it now anyway.
    for (const auto& entry : connections) {
        entry.first->detachDelegate();
        entry.first->close();
    }
}

int ConnectionManager::countFrom(const std::string& remoteAddress) const {
    const auto it = perAddress_.find(remoteAddress);
    return it == perAddress_.end() ? 0 : it->second;
}

void ConnectionManager::onConnectionError(const std::shared_ptr<IConnection>&,
                                          const boost::system::error_code&) {
    // The connection closes itself after an error.
}

void ConnectionManager::onRequest(const std::shared_ptr<IConnection>& connection, Request& request) {
    QN_ASSERT_SERVICE_THREAD();
    // Set before the delegate sees the request, because the handler behind it knows the protocol
    // only from this field.
    request.protocol = connectionFactory_->protocolName();
    delegate_->onRequest(request, connection);
}

void ConnectionManager::onConnectionClosed(const std::shared_ptr<IConnection>& connection) {
    const auto it = connections_.find(connection);
    // The connection may already be forgotten, by the sweep in createConnection for one; the
    // lookup then keeps its counts from being taken back twice.
    if (it != connections_.end()) forget(it);
}

void ConnectionManager::onSignedIn(const std::shared_ptr<IConnection>& connection) {
    const auto it = connections_.find(connection);
    if (it == connections_.end() || it->second.address.empty() || it->second.signedIn) return;
    // Beyond the signed-in cap a connection stays among the others, where it may be closed when it
    // waits.
    if (signedIn_ >= limits_.maxConnections) return;
    const auto count = perAddress_.find(it->second.address);
    // The connection moves from its address's count to signedIn_, while started_ stays: an address
    // at 256 drops to 255 and has room for one more. A count that reaches zero is erased, so the
    // map holds only addresses in use.
    if (count != perAddress_.end() && --count->second <= 0) perAddress_.erase(count);
    it->second.signedIn = true;
    ++signedIn_;
}

// Keeps the rule that started_ equals signedIn_ plus the sum of perAddress_: a started connection
// is taken out of exactly one of the two, and out of started_.
void ConnectionManager::forget(Connections::iterator it) {
    const Entry& entry = it->second;
    if (!entry.address.empty()) {
        if (entry.signedIn) {
            --signedIn_;
        } else {
            const auto count = perAddress_.find(entry.address);
            if (count != perAddress_.end() && --count->second <= 0) perAddress_.erase(count);
        }
        --started_;
    }
    // Comes last, since entry refers into the element erased here.
    connections_.erase(it);
}

}  // namespace QNLib::HttpServer
