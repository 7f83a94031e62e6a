// The API on a UNIX-domain socket file, for programs on this computer. The file is made with the
// given mode before anyone can connect; a stale socket left at the path (no one answers on it) is
// replaced, anything else there (a file, a folder, a socket someone serves) is left alone and the
// server does not start. stop removes the socket file it made. Made with make_shared and run on
// the recorder service thread; the caps and time-outs are the TCP servers'.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/ConnectionManager.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::HttpServer {

class IConnection;
class IConnectionFactory;
class IServerDelegate;
class UnixConnection;

class UnixServer : public std::enable_shared_from_this<UnixServer> {
public:
    // The longest path a socket address holds (107 bytes on Linux, the terminating NUL aside).
    static const size_t kMaxPathBytes;

    // Binds path, gives the file mode (permission bits) and listens. delegate is not owned and
    // outlives the server. Throws the system error of the step that failed (ENAMETOOLONG for a
    // path over kMaxPathBytes, EEXIST for something other than a socket at the path, EADDRINUSE
    // for a socket someone answers on), each logged.
    UnixServer(BoostIoServicePtr loop, const std::string& path, IServerDelegate* delegate,
               std::shared_ptr<IConnectionFactory> factory, mode_t mode = 0600,
               const ConnectionLimits& limits = {});
    // Closes the acceptor and removes the socket file when stop has not.
    ~UnixServer();
    UnixServer(const UnixServer&) = delete;
    UnixServer& operator=(const UnixServer&) = delete;

    void start();
    // Closes the acceptor, removes the socket file (when it is still the one bound), then closes
    // every connection (each writes what it has queued first).
    void stop();

    const std::string& path() const { return path_; }
    const ConnectionManager& connectionManager() const { return connectionManager_; }

private:
    void startAccept();
    void handleAccept(const boost::system::error_code& error,
                      const std::shared_ptr<UnixConnection>& connection);
    void removeSocketFile();

    BoostIoServicePtr ioService_;
    std::string path_;
    boost::asio::local::stream_protocol::acceptor acceptor_;
    ConnectionManager connectionManager_;
    boost::asio::steady_timer retryTimer_;
    // The socket file bound, to tell it from one that replaced it.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool fileBound_ = false;
    std::chrono::steady_clock::time_point lastLog_{};
    bool logged_ = false;
};

}  // namespace QNLib::HttpServer
