// The API's server on a UNIX-domain socket file.
#include "QNLib/HttpServer/UNIX/UnixServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "QNLib/HttpServer/Common/IConnectionFactory.h"
#include "QNLib/HttpServer/UNIX/UnixConnection.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::HttpServer {
namespace {

using boost::system::error_code;
using Local = boost::asio::local::stream_protocol;

constexpr int kListenBacklog = 128;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
constexpr auto kLogInterval = std::chrono::minutes(1);

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    const error_code code(error, boost::system::system_category());
    logErrorSystemMessage(__FILE__, __LINE__, "UNIX socket " + path + ": " + what, code);
    throw boost::system::system_error(code, "UNIX socket " + path + ": " + what);
}

// Whether a server answers on the socket file at path: 0 when none does (the connect is
// refused), else the errno that says why the file must stay (EADDRINUSE: someone answers).
int probeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    if (error == ECONNREFUSED) return 0;
    // Accepted, or a full backlog (EAGAIN): a server is there.
    if (error == 0 || error == EAGAIN || error == EINPROGRESS) return EADDRINUSE;
    return error;
}

// Makes the path free for the socket: nothing there, or a stale socket, which goes.
void clearPath(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        fail("cannot be looked at", path, errno);
    }
    if (!S_ISSOCK(st.st_mode)) fail("something other than a socket is there; left alone", path, EEXIST);
    if (const int error = probeSocket(path); error != 0) {
        fail(error == EADDRINUSE ? "a server answers on it; left alone" : "cannot be probed; left alone",
             path, error);
    }
    if (::unlink(path.c_str()) != 0) fail("the stale socket cannot be removed", path, errno);
    logInfo(__FILE__, __LINE__, "UNIX socket: a stale socket replaced", path);
}

// A name for the caps per address: the peer's user, which is what the socket's mode tells apart.
std::string peerName(Local::socket& socket) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return "";
    return "uid " + std::to_string(credentials.uid);
}

}  // namespace

const size_t UnixServer::kMaxPathBytes = sizeof(sockaddr_un::sun_path) - 1;

UnixServer::UnixServer(BoostIoServicePtr loop, const std::string& path, IServerDelegate* delegate,
                       std::shared_ptr<IConnectionFactory> factory, mode_t mode,
                       const ConnectionLimits& limits)
    : ioService_(std::move(loop)),
      path_(path),
      acceptor_(*ioService_),
      connectionManager_(delegate, std::move(factory), limits),
      retryTimer_(*ioService_) {
    if (path_.empty() || path_.find('\0') != std::string::npos) fail("no usable path", path_, EINVAL);
    if (path_.size() > kMaxPathBytes) fail("the path is too long", path_, ENAMETOOLONG);
    clearPath(path_);
    error_code error;
    if (acceptor_.open(Local(), error)) fail("cannot be opened", path_, error.value());
    if (acceptor_.bind(Local::endpoint(path_), error)) fail("cannot be bound", path_, error.value());
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
        fileBound_ = true;
    }
    // Before listen: until then every connect is refused, so no one gets in under a wider mode.
    if (::chmod(path_.c_str(), mode & 07777) != 0) {
        const int chmodError = errno;
        removeSocketFile();
        fail("its mode cannot be set", path_, chmodError);
    }
    if (acceptor_.listen(kListenBacklog, error)) {
        removeSocketFile();
        fail("cannot listen", path_, error.value());
    }
    logInfo(__FILE__, __LINE__, "UNIX Server Started on", path_);
}

UnixServer::~UnixServer() {
    error_code ignored;
    retryTimer_.cancel();
    acceptor_.close(ignored);
    removeSocketFile();
}

void UnixServer::start() {
    QN_ASSERT_SERVICE_THREAD();
    startAccept();
}

void UnixServer::stop() {
    QN_ASSERT_SERVICE_THREAD();
    error_code ignored;
    retryTimer_.cancel();
    acceptor_.close(ignored);
    removeSocketFile();
    connectionManager_.stopAll();
}

void UnixServer::removeSocketFile() {
    if (!fileBound_) return;
    fileBound_ = false;
    struct stat st {};
    // Someone may have put another file there since: only the socket bound goes.
    if (::lstat(path_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return;
    if (::unlink(path_.c_str()) != 0) {
        logErrorSystemMessage(__FILE__, __LINE__, "UNIX socket not removed: " + path_,
                              error_code(errno, boost::system::system_category()));
    }
}

void UnixServer::startAccept() {
    auto connection =
        std::dynamic_pointer_cast<UnixConnection>(connectionManager_.createConnection(ioService_));
    if (!connection) {
        logError(__FILE__, __LINE__, "zero socket", "");
        return;
    }
    acceptor_.async_accept(connection->localSocket(),
                           [weak = weak_from_this(), connection](const error_code& error) {
                               if (auto self = weak.lock()) self->handleAccept(error, connection);
                           });
}

void UnixServer::handleAccept(const error_code& error, const std::shared_ptr<UnixConnection>& connection) {
    if (!acceptor_.is_open()) return;
    const auto now = std::chrono::steady_clock::now();
    const bool mayLog = !logged_ || now - lastLog_ >= kLogInterval;
    if (error) {
        if (mayLog) logErrorSystemMessage(__FILE__, __LINE__, "UNIX accept", error);
        logged_ = logged_ || mayLog;
        lastLog_ = mayLog ? now : lastLog_;
        connection->close();
        retryTimer_.expires_after(kAcceptRetryDelay);
        retryTimer_.async_wait([weak = weak_from_this()](const error_code& waitError) {
            auto self = weak.lock();
            if (self && !waitError && self->acceptor_.is_open()) self->startAccept();
        });
        return;
    }
    const std::string peer = peerName(connection->localSocket());
    if (connectionManager_.start(connection, peer) != ConnectionManager::Admission::Started && mayLog) {
        logErrorString(__FILE__, __LINE__, "UNIX connection refused: at its cap", peer.c_str());
        logged_ = true;
        lastLog_ = now;
    }
    startAccept();
}

}  // namespace QNLib::HttpServer
