// Peer processes, certificates, the recording delegate and the loop driver of the loader tests.
#include "tests/http/LoaderTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace QNTest {
namespace {

using QNLib::Network::Client::IUrlLoaderPtr;

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Writes value in decimal into buffer without allocating (after fork only such calls are safe).
void writeDecimal(char* buffer, long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) *buffer++ = digits[--n];
    *buffer = '\0';
}

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& extraEnv, int listenFd,
                         const std::filesystem::path& cwd) {
    std::vector<std::string> args = argv;
    const std::string folder = cwd.string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (extraEnv.count(name) == 0 && name != "LISTEN_PID" && name != "LISTEN_FDS") env.push_back(entry);
    }
    for (const auto& [name, value] : extraEnv) env.push_back(name + "=" + value);
    if (listenFd >= 0) env.push_back("LISTEN_FDS=1");
    // Filled in by the child with its own pid.
    std::string listenPid = "LISTEN_PID=" + std::string(24, '\0');
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    if (listenFd >= 0) envp.insert(envp.end() - 1, listenPid.data());

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        if (listenFd >= 0) {
            // dup2 clears close-on-exec on the copy, but does nothing when the socket is 3 already.
            if (listenFd == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(listenFd, 3);
            writeDecimal(listenPid.data() + std::strlen("LISTEN_PID="), static_cast<long>(getpid()));
        }
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    out_ = pipeFds[0];
}

PeerProcess::~PeerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
}

std::string PeerProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        // A zero timeout still takes what is there already.
        if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
            if (left.count() <= 0) return {};
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return {};
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

int PeerProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

std::filesystem::path peerScript() {
    return sourceDir() / "tests" / "http" / "loader_peers.py";
}

PythonPeer::PythonPeer(const std::string& mode, const std::vector<std::string>& args)
    : process_([&] {
          std::vector<std::string> argv{"/usr/bin/python3", peerScript().string(), mode};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }()) {
    const std::string line = process_.readLine();
    port_ = line.empty() ? 0 : std::stoi(line);
    EXPECT_GT(port_, 0) << "the peer " << mode << " printed no port";
}

HostilePeer::HostilePeer(const std::string& mode, const std::vector<std::string>& args)
    : process_([&] {
          std::vector<std::string> argv{
              "/usr/bin/python3", (sourceDir() / "tests" / "support" / "hostile_peer.py").string(), mode};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }()) {
    const std::string line = waitLine("READY ", 30s);
    port_ = line.empty() ? 0 : std::stoi(line.substr(6));
    EXPECT_GT(port_, 0) << "the hostile peer " << mode << " never got ready";
}

std::string HostilePeer::url(const std::string& path, const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HostilePeer::waitLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A zero time left still takes the lines there already.
        const auto left = std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()));
        const std::string line = process_.readLine(left);
        if (line.empty()) return {};
        lines_.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
    }
}

int HostilePeer::countLines(const std::string& prefix) {
    while (!waitLine(prefix, 0ms).empty()) {
    }
    int count = 0;
    for (const auto& line : lines_) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

std::string PythonPeer::url(const std::string& path, const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

ListeningSocket::ListeningSocket() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 64) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("listening socket");
    port_ = ntohs(address.sin_port);
}

ListeningSocket::~ListeningSocket() {
    if (fd_ >= 0) close(fd_);
}

std::unique_ptr<PeerProcess> startLighttpd(const std::filesystem::path& root, const ListeningSocket& socket,
                                           const std::string& extraConfig) {
    const std::filesystem::path config = root / "lighttpd.conf";
    std::ofstream(config) << "server.document-root = \"" << (root / "www").string() << "\"\n"
                          << "server.bind = \"127.0.0.1\"\n"
                          << "server.port = " << socket.port() << "\n"
                          << "server.systemd-socket-activation = \"enable\"\n"
                          << "server.errorlog = \"" << (root / "error.log").string() << "\"\n"
                          << "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                          << extraConfig;
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/sbin/lighttpd", "-D", "-f", config.string()},
        std::map<std::string, std::string>{}, socket.fd());
}

int runCommand(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argp[0], argp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestCertificate makeCertificate(const std::filesystem::path& folder, bool signedByCa) {
    TestCertificate out{folder / "cert.pem", folder / "key.pem", {}};
    const std::string names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    if (!signedByCa) {
        EXPECT_EQ(runCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                              out.key.string(), "-out", out.cert.string(), "-days", "2", "-subj",
                              "/CN=localhost", "-addext", names}),
                  0);
        return out;
    }
    out.caCert = folder / "ca.pem";
    const auto caKey = folder / "ca-key.pem";
    const auto request = folder / "request.csr";
    const auto extensions = folder / "extensions.cnf";
    std::ofstream(extensions) << names << "\n";
    EXPECT_EQ(runCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          caKey.string(), "-out", out.caCert.string(), "-days", "2", "-subj",
                          "/CN=Loader Test CA"}),
              0);
    EXPECT_EQ(runCommand({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          out.key.string(), "-out", request.string(), "-subj", "/CN=localhost"}),
              0);
    EXPECT_EQ(runCommand({"/usr/bin/openssl", "x509", "-req", "-in", request.string(), "-CA",
                          out.caCert.string(), "-CAkey", caKey.string(), "-CAcreateserial", "-out",
                          out.cert.string(), "-days", "2", "-extfile", extensions.string()}),
              0);
    return out;
}

namespace {

void keepFinal(RecordingDelegate& d, const IUrlLoaderPtr& loader) {
    const auto& data = loader->getResponseData();
    d.response.assign(reinterpret_cast<const char*>(data.data()), data.size());
    d.headers = loader->getResponseHeaders();
}

}  // namespace

void RecordingDelegate::urlLoaderComplete(const IUrlLoaderPtr& loader) {
    ++completed;
    events.push_back("complete");
    keepFinal(*this, loader);
}

void RecordingDelegate::urlLoaderFailed(const IUrlLoaderPtr& loader, const boost::system::error_code& e) {
    ++failed;
    error = e;
    events.push_back("failed");
    keepFinal(*this, loader);
}

void RecordingDelegate::urlLoaderConnected(const IUrlLoaderPtr& loader) {
    ++connected;
    events.push_back("connected");
}

void RecordingDelegate::urlLoaderReceivedData(const IUrlLoaderPtr& loader) {
    ++received;
    if (events.empty() || events.back() != "received") events.push_back("received");
    if (onReceived) onReceived(loader);
}

LoaderFixture::LoaderFixture()
    : io_(std::make_shared<boost::asio::io_context>()), work_(boost::asio::make_work_guard(*io_)) {
    QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(io_);
}

LoaderFixture::~LoaderFixture() {
    // Lets closed sockets and cancelled timers hand back the loaders their handlers hold.
    work_.reset();
    runReady();
}

testing::AssertionResult LoaderFixture::runUntilFinished(std::chrono::milliseconds timeout) {
    return runUntil([this] { return delegate_->finished(); }, timeout, "the loader's final callback");
}

testing::AssertionResult LoaderFixture::runUntil(const std::function<bool()>& done,
                                                 std::chrono::milliseconds timeout, const std::string& what) {
    return QNTest::runUntil(*io_, done, timeout, what);
}

void LoaderFixture::runReady() {
    if (io_->stopped()) io_->restart();
    io_->poll();
}

}  // namespace QNTest
