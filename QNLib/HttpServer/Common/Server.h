// One TCP server of the recorder's API (plain HTTP, HTTPS or FastCGI, by its connection factory):
// it listens on all IPv4 interfaces or on one address, accepts, and hands each connection to its connection
// manager. A port that cannot be bound is tried again after a pause (on a timer of the loop, which
// goes on meanwhile), then the next port is taken; the port bound is reported. Made with make_shared
// and run on the recorder service thread.
#pragma once

#include <chrono>
#include <functional>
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

    // Binds port (0: the system picks one) and listens; boundPort receives the port bound, or 0
    // when the port is taken: start then tries it again after bindRetryDelay, and moves on to the
    // next port when it is still taken. delegate is not owned and outlives the server. Throws the
    // system error when the socket cannot be opened, listen fails or the address is not one of
    // this computer's.
    Server(BoostIoServicePtr loop, int port, IServerDelegate* delegate,
           std::shared_ptr<IConnectionFactory> factory, int& boundPort, const ConnectionLimits& limits = {},
           std::chrono::milliseconds bindRetryDelay = std::chrono::seconds(2),
           const boost::asio::ip::address& address = boost::asio::ip::address_v4::any());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Called once the server listens, with the port bound: from start when the constructor bound
    // it, else from the timer that bound it (a listen that fails then is logged, and the server
    // stays closed).
    using Listening = std::function<void(int port)>;
    void start(Listening listening = {});
    // The port the server listens on; 0 before it does.
    int port() const { return port_; }
    // Closes the acceptor, then every connection (each writes what it has queued first).
    void stop();

    const ConnectionManager& connectionManager() const { return connectionManager_; }

private:
    // One bind of the port tried now: true when bound; false (logged) when it is taken, after
    // which the port is tried once more after the pause, and then the next one.
    bool bindOnce();
    void listenNow();
    // The pause before the next try of a port that was refused, then bindNow.
    void waitThenBind();
    // Binds (moving on to the next port as bindOnce says), then listens and accepts.
    void bindNow();
    void startAccept();
    void handleAccept(const boost::system::error_code& error, const std::shared_ptr<IConnection>& connection);
    void logRefusal(ConnectionManager::Admission admission, const std::string& remoteAddress);

    BoostIoServicePtr ioService_;
    boost::asio::ip::tcp::acceptor acceptor_;
    ConnectionManager connectionManager_;
    std::string protocol_;
    // The pause after an accept error (descriptors exhausted, say), so the loop does not spin.
    boost::asio::steady_timer retryTimer_;
    boost::asio::steady_timer bindTimer_;
    boost::asio::ip::address address_;
    std::chrono::milliseconds bindRetryDelay_;
    uint16_t nextPort_ = 0;
    const uint16_t configuredPort_;
    std::string firstRefusal_;    // why the configured port was refused, for the warning
    bool portTriedOnce_ = false;  // the next try is the same port's second
    int port_ = 0;
    Listening listening_;
    std::chrono::steady_clock::time_point lastRefusalLog_{};
    bool refusalLogged_ = false;
    std::chrono::steady_clock::time_point lastAcceptErrorLog_{};
    bool acceptErrorLogged_ = false;
};

}  // namespace QNLib::HttpServer
