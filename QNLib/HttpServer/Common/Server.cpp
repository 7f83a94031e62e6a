// The TCP server of the recorder's API.
#include "QNLib/HttpServer/Common/Server.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/IConnectionFactory.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::HttpServer {
namespace {

constexpr int kListenBacklog = 128;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// Refused connections and accept errors are logged at most this often.
constexpr auto kRefusalLogInterval = std::chrono::minutes(1);

// The cap per server that fits the descriptor limit beside a second server and the recorder: each
// server holds up to the cap of connections that have not signed in and as many that have.
int fitDescriptorLimit(int wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    const long spare = static_cast<long>(limit.rlim_cur) - Server::kReservedDescriptors;
    return static_cast<int>(std::clamp<long>(spare / 4, 1, wanted));
}

}  // namespace

long raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        logErrorCode(__FILE__, __LINE__, "getrlimit(RLIMIT_NOFILE)", errno);
        return -1;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        } else {
            logErrorCode(__FILE__, __LINE__, "setrlimit(RLIMIT_NOFILE)", errno);
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<long>::max()
                                           : static_cast<long>(limit.rlim_cur);
}

Server::Server(BoostIoServicePtr loop, int port, IServerDelegate* delegate,
               std::shared_ptr<IConnectionFactory> factory, int& boundPort, const ConnectionLimits& limits,
               std::chrono::milliseconds bindRetryDelay, const boost::asio::ip::address& address)
    : ioService_(std::move(loop)),
      acceptor_(*ioService_),
      connectionManager_(delegate, factory, limits),
      protocol_(factory->protocolName()),
      retryTimer_(*ioService_),
      bindTimer_(*ioService_),
      address_(address),
      bindRetryDelay_(bindRetryDelay),
      nextPort_(static_cast<uint16_t>(port)),
      configuredPort_(static_cast<uint16_t>(port)) {
    using boost::asio::ip::tcp;
    connectionManager_.setMaxConnections(fitDescriptorLimit(limits.maxConnections));
    try {
        acceptor_.open(address.is_v6() ? tcp::v6() : tcp::v4());
        // Every reply leaves a TIME_WAIT behind; without this a restart would move to the next
        // port. Linux still refuses a second listener on the port.
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        if (bindOnce()) listenNow();
        boundPort = port_;
    } catch (const std::exception& ex) {
        logException(__FILE__, __LINE__, ex, "");
        throw;
    }
}

bool Server::bindOnce() {
    boost::system::error_code error;
    acceptor_.bind(boost::asio::ip::tcp::endpoint(address_, nextPort_), error);
    if (!error) return true;
    if (!portTriedOnce_) {
        // The tries are detail; the port finally bound is the warning (listenNow).
        logDebug(__FILE__, __LINE__, protocol_ + " port " + std::to_string(nextPort_), error.message());
        // No port of an address this computer does not have would do.
        if (error == boost::system::errc::address_not_available) throw boost::system::system_error(error);
        if (firstRefusal_.empty()) firstRefusal_ = error.message();
        portTriedOnce_ = true;
        return false;
    }
    logDebugCode(__FILE__, __LINE__, protocol_ + " port refused again, trying the next", nextPort_);
    portTriedOnce_ = false;
    ++nextPort_;  // after 65535 comes 0: the system picks a free port
    return false;
}

void Server::listenNow() {
    acceptor_.listen(kListenBacklog);
    port_ = acceptor_.local_endpoint().port();
    if (port_ != configuredPort_)
        logWarning(__FILE__, __LINE__,
                   protocol_ + " port " + std::to_string(configuredPort_) + " is taken (" + firstRefusal_ +
                       "); bound " + std::to_string(port_) + " instead",
                   "");
    logInfoCode(__FILE__, __LINE__, protocol_ + " Server Started on Port", port_);
}

void Server::waitThenBind() {
    bindTimer_.expires_after(bindRetryDelay_);
    bindTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (self && !error && self->acceptor_.is_open()) self->bindNow();
    });
}

void Server::bindNow() {
    try {
        // A port refused twice gives way to the next one at once; a first refusal waits.
        while (!bindOnce()) {
            if (portTriedOnce_) return waitThenBind();
        }
        listenNow();
    } catch (const std::exception& ex) {
        logException(__FILE__, __LINE__, ex, protocol_.c_str());
        return;
    }
    if (listening_) listening_(port_);
    startAccept();
}

Server::~Server() {
    boost::system::error_code ignored;
    retryTimer_.cancel();
    bindTimer_.cancel();
    acceptor_.close(ignored);
}

void Server::start(Listening listening) {
    QN_ASSERT_SERVICE_THREAD();
    listening_ = std::move(listening);
    if (port_ == 0) return waitThenBind();
    if (listening_) listening_(port_);
    startAccept();
}

void Server::stop() {
    QN_ASSERT_SERVICE_THREAD();
    boost::system::error_code ignored;
    retryTimer_.cancel();
    bindTimer_.cancel();
    acceptor_.close(ignored);
    connectionManager_.stopAll();
}

void Server::startAccept() {
    std::shared_ptr<IConnection> connection = connectionManager_.createConnection(ioService_);
    if (!connection || connection->socket() == nullptr) {
        logError(__FILE__, __LINE__, "zero socket", "");
        return;
    }
    acceptor_.async_accept(*connection->socket(),
                           [weak = weak_from_this(), connection](const boost::system::error_code& error) {
                               if (auto self = weak.lock()) self->handleAccept(error, connection);
                           });
}

void Server::handleAccept(const boost::system::error_code& error,
                          const std::shared_ptr<IConnection>& connection) {
    if (!acceptor_.is_open()) return;
    if (error) {
        // Out of descriptors, most likely: try again shortly rather than at once, and say so once
        // a minute, not ten times a second.
        const auto now = std::chrono::steady_clock::now();
        if (!acceptErrorLogged_ || now - lastAcceptErrorLog_ >= kRefusalLogInterval) {
            logErrorSystemMessage(__FILE__, __LINE__, protocol_ + " accept", error);
            acceptErrorLogged_ = true;
            lastAcceptErrorLog_ = now;
        }
        // The unused connection goes; the next accept makes a fresh one.
        connection->close();
        retryTimer_.expires_after(kAcceptRetryDelay);
        retryTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& waitError) {
            auto self = weak.lock();
            if (self && !waitError && self->acceptor_.is_open()) self->startAccept();
        });
        return;
    }
    boost::system::error_code addressError;
    const auto peer = connection->socket()->remote_endpoint(addressError);
    const std::string address = addressError ? std::string() : peer.address().to_string();
    ConnectionManager::Room room;
    const auto admission = connectionManager_.start(connection, address, &room);
    if (admission != ConnectionManager::Admission::Started || room.closed > 0) logRefusal(admission, address);
    startAccept();
}

void Server::logRefusal(ConnectionManager::Admission admission, const std::string& remoteAddress) {
    const auto now = std::chrono::steady_clock::now();
    if (refusalLogged_ && now - lastRefusalLog_ < kRefusalLogInterval) return;
    refusalLogged_ = true;
    lastRefusalLog_ = now;
    const char* what = admission == ConnectionManager::Admission::Started
                           ? " at its cap: the connection waiting longest closed for a new one"
                       : admission == ConnectionManager::Admission::ServerFull
                           ? " connection refused: server at its cap"
                           : " connection refused: address at its cap";
    logErrorString(__FILE__, __LINE__, protocol_ + what + std::string(" (") + remoteAddress + ")",
                   std::to_string(admission == ConnectionManager::Admission::ServerFull
                                      ? connectionManager_.maxConnections()
                                      : connectionManager_.countFrom(remoteAddress))
                       .c_str());
}

}  // namespace QNLib::HttpServer
