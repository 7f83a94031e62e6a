// One TCP server of the recorder's API (plain HTTP, HTTPS or FastCGI, by its connection factory):
// it listens on all IPv4 interfaces or on one address, accepts, and hands each connection to its connection
// manager. A port that cannot be bound is tried again after a pause, then the next port is taken; the port
// bound is written back. Made with make_shared and run on the recorder service thread.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/ConnectionManager.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::HttpServer {

class IConnection;
class IConnectionFactory;
class IServerDelegate;

// Raises the process's soft limit of open descriptors to its hard limit; the recorder service
// calls it once at start. Returns the soft limit in effect afterwards, -1 when it cannot be read
// (each failure logged).
long raiseDescriptorLimit();

class Server : public std::enable_shared_from_this<Server> {
public:
    // Descriptors left to the rest of the recorder (files, cameras, databases) when the cap per
    // server is fitted into the descriptor limit; the rest is shared by two servers.
    static constexpr long kReservedDescriptors = 256;

    // Binds port (0: the system picks one) and listens; boundPort receives the port bound. Between
    // two tries of one port the thread sleeps bindRetryDelay. delegate is not owned and outlives
    // the server. Throws the system error when the socket cannot be opened, listen fails or the
    // address is not one of this computer's.
    Server(BoostIoServicePtr loop, int port, IServerDelegate* delegate,
           std::shared_ptr<IConnectionFactory> factory, int& boundPort, const ConnectionLimits& limits = {},
           std::chrono::milliseconds bindRetryDelay = std::chrono::seconds(2),
           const boost::asio::ip::address& address = boost::asio::ip::address_v4::any());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void start();
    // Closes the acceptor, then every connection (each writes what it has queued first).
    void stop();

    const ConnectionManager& connectionManager() const { return connectionManager_; }

private:
    void startAccept();
    void handleAccept(const boost::system::error_code& error, const std::shared_ptr<IConnection>& connection);
    void logRefusal(ConnectionManager::Admission admission, const std::string& remoteAddress);

    BoostIoServicePtr ioService_;
    boost::asio::ip::tcp::acceptor acceptor_;
    ConnectionManager connectionManager_;
    std::string protocol_;
    // The pause after an accept error (descriptors exhausted, say), so the loop does not spin.
    boost::asio::steady_timer retryTimer_;
    std::chrono::steady_clock::time_point lastRefusalLog_{};
    bool refusalLogged_ = false;
    std::chrono::steady_clock::time_point lastAcceptErrorLog_{};
    bool acceptErrorLogged_ = false;
};

}  // namespace QNLib::HttpServer
