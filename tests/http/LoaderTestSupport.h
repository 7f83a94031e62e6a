// Support for the URL loader tests: peer processes started by a test (the scripted Python peers,
// lighttpd, openssl s_server), a delegate that records every callback, and a fixture that runs
// its own I/O service on the test's thread (tests/support/LoopDriver.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/support/LoopDriver.h"

namespace QNTest {

using namespace std::chrono_literals;

// A child process with its standard output on a pipe; killed (and reaped) on destruction.
class PeerProcess {
public:
    // argv[0] is the program's path. extraEnv entries are added to the environment. listenFd,
    // when not -1, is passed as descriptor 3 with LISTEN_FDS=1 and LISTEN_PID set (socket
    // activation, as lighttpd takes it). cwd, when not empty, is the child's working folder.
    explicit PeerProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& extraEnv = {}, int listenFd = -1,
                         const std::filesystem::path& cwd = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The next line of output (without the line end), or "" at the deadline or the end.
    std::string readLine(std::chrono::milliseconds timeout = 10s);
    // The exit status once the process ended by itself (after a signal sent to pid(), say) within
    // the deadline; -1 when it did not end in time or was killed by a signal.
    int waitExit(std::chrono::milliseconds timeout);
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

std::filesystem::path peerScript();

// loader_peers.py in mode with the extra arguments; port() is the port it printed.
class PythonPeer {
public:
    explicit PythonPeer(const std::string& mode, const std::vector<std::string>& args = {});
    int port() const { return port_; }
    std::string url(const std::string& path = "/", const std::string& scheme = "http") const;

private:
    PeerProcess process_;
    int port_ = 0;
};

// tests/support/hostile_peer.py in mode with the extra arguments: a camera that misbehaves on
// purpose. port() is the port of its "READY <port>" line.
class HostilePeer {
public:
    explicit HostilePeer(const std::string& mode, const std::vector<std::string>& args = {});
    int port() const { return port_; }
    std::string url(const std::string& path = "/", const std::string& scheme = "http") const;
    // Reads the peer's lines until one begins with prefix (returned whole), or "" at the deadline.
    std::string waitLine(const std::string& prefix, std::chrono::milliseconds timeout = 20s);
    // The lines beginning with prefix among those read so far and those there now, without waiting.
    int countLines(const std::string& prefix);
    // Every line read so far, waitLine's included.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    PeerProcess process_;
    int port_ = 0;
    std::vector<std::string> lines_;
};

// A listening socket on 127.0.0.1 at a port the system picked; closed on destruction.
class ListeningSocket {
public:
    ListeningSocket();
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    int fd() const { return fd_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// lighttpd in the foreground serving root/"www" on the socket, handed over by socket activation so
// that connections wait in its backlog from the start; mod_auth and mod_authn_file loaded, its
// error log in root. extraConfig (auth rules, MIME types) ends the configuration file.
std::unique_ptr<PeerProcess> startLighttpd(const std::filesystem::path& root, const ListeningSocket& socket,
                                           const std::string& extraConfig);

// Runs one command to its end (for openssl req and the like); its exit status.
int runCommand(const std::vector<std::string>& argv);

// A self-signed certificate for host names and addresses (subjectAltName), or one signed by a CA
// made alongside (caCert then names its file).
struct TestCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;
    std::filesystem::path caCert;
};
TestCertificate makeCertificate(const std::filesystem::path& folder, bool signedByCa);

// Everything a loader told its delegate, in order.
class RecordingDelegate : public QNLib::Network::Client::IUrlLoaderDelegate {
public:
    void urlLoaderComplete(const QNLib::Network::Client::IUrlLoaderPtr& loader) override;
    void urlLoaderFailed(const QNLib::Network::Client::IUrlLoaderPtr& loader,
                         const boost::system::error_code& error) override;
    void urlLoaderConnected(const QNLib::Network::Client::IUrlLoaderPtr& loader) override;
    void urlLoaderReceivedData(const QNLib::Network::Client::IUrlLoaderPtr& loader) override;

    bool finished() const { return completed + failed > 0; }

    int connected = 0;
    int received = 0;
    int completed = 0;
    int failed = 0;
    boost::system::error_code error;
    // The response data at the final callback.
    std::string response;
    std::map<std::string, std::string> headers;
    std::vector<std::string> events;  // "connected", "received", "complete", "failed"
    // Runs inside urlLoaderReceivedData (to consume, cancel, write, ...).
    std::function<void(const QNLib::Network::Client::IUrlLoaderPtr&)> onReceived;
};

// A fresh I/O service, installed in the loader factory and run on the test's thread only, and a
// recording delegate.
class LoaderFixture : public testing::Test {
protected:
    LoaderFixture();
    ~LoaderFixture() override;

    // Runs the service until the delegate got its final callback.
    testing::AssertionResult runUntilFinished(std::chrono::milliseconds timeout = 10s);
    testing::AssertionResult runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      const std::string& what);
    // Runs every handler that is ready now, without waiting.
    void runReady();

    QNLib::ServiceThreadScope serviceThread_;  // the test's thread runs the loop
    std::shared_ptr<boost::asio::io_context> io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

}  // namespace QNTest
