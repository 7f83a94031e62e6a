// The connection manager of one server.
#include "QNLib/HttpServer/Common/ConnectionManager.h"

#include <cassert>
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
    assert(delegate && connectionFactory_ && "delegate && connectionFactory");
}

ConnectionManager::~ConnectionManager() {
    stopAll();
    connectionFactory_.reset();
}

std::shared_ptr<IConnection> ConnectionManager::createConnection(const BoostIoServicePtr& loop) {
    QN_ASSERT_SERVICE_THREAD();
    for (auto it = connections_.begin(); it != connections_.end();) {
        auto next = std::next(it);
        if (it->first->isClosed()) forget(it);
        it = next;
    }
    std::shared_ptr<IConnection> connection = connectionFactory_->createConnection(loop, this);
    if (connection) connections_.emplace(connection, std::string());
    return connection;
}

ConnectionManager::Admission ConnectionManager::start(const std::shared_ptr<IConnection>& connection,
                                                      const std::string& remoteAddress) {
    QN_ASSERT_SERVICE_THREAD();
    auto it = connections_.find(connection);
    if (it != connections_.end() && !it->second.empty()) return Admission::Started;  // started before
    Admission admission = Admission::Started;
    if (started_ >= limits_.maxConnections) {
        admission = Admission::ServerFull;
    } else if (countFrom(remoteAddress) >= limits_.maxConnectionsPerAddress) {
        admission = Admission::AddressFull;
    }
    if (admission != Admission::Started) {
        if (it != connections_.end()) connections_.erase(it);
        connection->close();
        return admission;
    }
    if (it == connections_.end()) it = connections_.emplace(connection, std::string()).first;
    // The address is the key of the count; an unreadable one still counts under a name of its own.
    it->second = remoteAddress.empty() ? std::string("?") : remoteAddress;
    ++perAddress_[it->second];
    ++started_;
    connection->start();
    return Admission::Started;
}

void ConnectionManager::stopAll() {
    Connections connections;
    connections.swap(connections_);
    perAddress_.clear();
    started_ = 0;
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
    request.protocol = connectionFactory_->protocolName();
    delegate_->onRequest(request, connection);
}

void ConnectionManager::onConnectionClosed(const std::shared_ptr<IConnection>& connection) {
    const auto it = connections_.find(connection);
    if (it != connections_.end()) forget(it);
}

void ConnectionManager::forget(Connections::iterator it) {
    if (!it->second.empty()) {
        const auto count = perAddress_.find(it->second);
        if (count != perAddress_.end() && --count->second <= 0) perAddress_.erase(count);
        --started_;
    }
    connections_.erase(it);
}

}  // namespace QNLib::HttpServer
