// The recorder program's FastCGI and UNIX-socket servers as their options turn them on: none
// without the options (ss lists only the HTTP and HTTPS ports), both with them (ss, curl
// --unix-socket, cgi-fcgi, the socket's mode), the socket file removed at the orderly end, and a
// regular file at the socket path left as it was while the recorder runs on.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Program {
    QNTest::TempDir dir;
    std::unique_ptr<QNTest::PeerProcess> process;
    std::string output;
    std::string token;
    int httpPort = 0;
    int httpsPort = 0;

    // Starts the program with the extra options on a fresh data folder and reads up to "recording".
    void start(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {
            QN_RECORDER_PROGRAM,
            "--data-folder",
            (dir.path() / "data").string(),
            "--log-folder",
            (dir.path() / "log").string(),
            "--web-archive",
            QN_WEB_ARCHIVE,
            "--token-object",
            "vistrel_front_ends_" + std::to_string(getpid()) + "_" + std::to_string(++runs)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process = std::make_unique<QNTest::PeerProcess>(argv);
        for (;;) {
            const std::string line = process->readLine(120s);
            if (line.empty()) break;
            output += line + "\n";
            std::sscanf(line.c_str(), "web front end: http://127.0.0.1:%d/", &httpPort);
            std::sscanf(line.c_str(), "web front end: https://127.0.0.1:%d/", &httpsPort);
            if (const size_t at = line.find("as password: "); at != std::string::npos)
                token = line.substr(at + 13);
            if (line == "recording") break;
        }
    }
    // The listeners ss shows for the program: "tcp ADDRESS:PORT" and "unix PATH", sorted.
    std::vector<std::string> listeners() const {
        std::vector<std::string> out;
        std::istringstream lines(QNTest::commandOutput("ss -ltnxpH"));
        const std::string mark = "pid=" + std::to_string(process->pid()) + ",";
        for (std::string line; std::getline(lines, line);) {
            if (line.find(mark) == std::string::npos) continue;
            std::istringstream words(line);
            std::string kind, state, receive, send, local;
            words >> kind >> state >> receive >> send >> local;
            out.push_back((kind == "tcp" ? "tcp " : "unix ") + local);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string errorLog() const { return QNTest::readText(dir.path() / "log" / "error.log"); }
    // SIGTERM and the exit status.
    int end() {
        kill(process->pid(), SIGTERM);
        return process->waitExit(60s);
    }
    static inline int runs = 0;
};

int freePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// Without the options: only the HTTP and HTTPS ports listen.
TEST(FrontEndsServiceTest, NoneByDefault) {
    Program program;
    program.start({});
    ASSERT_NE(program.httpsPort, 0) << program.output;
    EXPECT_EQ(program.listeners(),
              (std::vector<std::string>{"tcp 0.0.0.0:" + std::to_string(program.httpPort),
                                        "tcp 0.0.0.0:" + std::to_string(program.httpsPort)}))
        << program.output;
    EXPECT_EQ(program.output.find("FastCGI"), std::string::npos);
    EXPECT_EQ(program.output.find("UNIX socket"), std::string::npos);
    EXPECT_EQ(program.end(), 0);
}

// --rtsp-port auto: the RTSP server listens one above the bound HTTPS port (or the next free one
// up), the program prints its address, and it asks players for credentials.
TEST(FrontEndsServiceTest, RtspOnAutoListensAboveHttps) {
    Program program;
    program.start({"--rtsp-port", "auto"});
    ASSERT_NE(program.httpsPort, 0) << program.output;
    int rtspPort = 0;
    const size_t at = program.output.find("rtsp://HOST:");
    ASSERT_NE(at, std::string::npos) << program.output;
    std::sscanf(program.output.c_str() + at, "rtsp://HOST:%d/qnnvr/live/ID", &rtspPort);
    EXPECT_GT(rtspPort, program.httpsPort);
    const std::vector<std::string> listeners = program.listeners();
    EXPECT_NE(std::find(listeners.begin(), listeners.end(), "tcp 0.0.0.0:" + std::to_string(rtspPort)),
              listeners.end())
        << program.output;
    EXPECT_EQ(QNTest::commandOutput("curl -s -o /dev/null -w '%{http_code}' rtsp://127.0.0.1:" +
                                    std::to_string(rtspPort) + "/qnnvr/live/1"),
              "401");
    EXPECT_EQ(program.end(), 0);
}

// With them: FastCGI on 127.0.0.1 only, the socket with mode 660; both answer with the token, and
// the orderly end removes the socket file.
TEST(FrontEndsServiceTest, BothOnAndTheSocketGoesAtTheEnd) {
    Program program;
    const int port = freePort();
    const std::string socket = (program.dir.path() / "api.sock").string();
    program.start(
        {"--fastcgi-port", std::to_string(port), "--unix-socket", socket, "--unix-socket-mode", "660"});
    ASSERT_FALSE(program.token.empty()) << program.output;
    EXPECT_NE(program.output.find("FastCGI: 127.0.0.1 port " + std::to_string(port) + "\n"),
              std::string::npos)
        << program.output;
    EXPECT_EQ(program.listeners(),
              (std::vector<std::string>{"tcp 0.0.0.0:" + std::to_string(program.httpPort),
                                        "tcp 0.0.0.0:" + std::to_string(program.httpsPort),
                                        "tcp 127.0.0.1:" + std::to_string(port), "unix " + socket}))
        << program.output;
    EXPECT_EQ(QNTest::commandOutput("stat -c %a " + socket), "660");
    EXPECT_EQ(QNTest::commandOutput("curl -s -u x:" + program.token + " --unix-socket " + socket +
                                    " http://localhost/qnnvr/devices"),
              "[]");
    EXPECT_EQ(QNTest::commandOutput("curl -s -o /dev/null -w '%{http_code}' --unix-socket " + socket +
                                    " http://localhost/qnnvr/devices"),
              "401");
    const std::string auth = QNTest::commandOutput("printf 'x:%s' " + program.token + " | base64 -w0");
    EXPECT_EQ(QNTest::commandOutput(
                  "env -i REQUEST_METHOD=GET REQUEST_URI=/qnnvr/devices QUNELL_AUTH='Basic " + auth +
                  "' cgi-fcgi -bind -connect 127.0.0.1:" + std::to_string(port) + " < /dev/null"),
              "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n[]");
    EXPECT_EQ(program.end(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

// A regular file at the socket path stays byte for byte, the log says why, and the recorder runs.
TEST(FrontEndsServiceTest, AFileAtTheSocketPathStays) {
    Program program;
    const std::string path = (program.dir.path() / "precious.db").string();
    std::ofstream(path, std::ios::binary) << "SQLite format 3" << std::string(4000, '\x01');
    fs::copy_file(path, path + ".copy");
    program.start({"--unix-socket", path});
    ASSERT_FALSE(program.token.empty()) << program.output;
    EXPECT_NE(program.output.find("UNIX socket: " + path + " not started"), std::string::npos)
        << program.output;
    EXPECT_TRUE(QNTest::run("cmp -s " + path + " " + path + ".copy"));
    EXPECT_NE(program.errorLog().find("UNIX socket " + path + ": something other than a socket"),
              std::string::npos)
        << program.errorLog();
    EXPECT_EQ(QNTest::commandOutput("curl -s -u x:" + program.token + " http://127.0.0.1:" +
                                    std::to_string(program.httpPort) + "/qnnvr/devices"),
              "[]");
    EXPECT_EQ(program.end(), 0);
    EXPECT_TRUE(QNTest::run("cmp -s " + path + " " + path + ".copy"));
}

// FastCGI on an address this computer does not have: said and logged, no other port is tried,
// and the recorder runs without it.
TEST(FrontEndsServiceTest, FastCgiOnAForeignAddressStaysOff) {
    Program program;
    program.start({"--fastcgi-address", "192.0.2.1", "--fastcgi-port", std::to_string(freePort())});
    ASSERT_FALSE(program.token.empty()) << program.output;
    EXPECT_NE(program.output.find("FastCGI: not started"), std::string::npos) << program.output;
    EXPECT_NE(program.errorLog().find("no FastCGI server on 192.0.2.1"), std::string::npos)
        << program.errorLog();
    EXPECT_EQ(program.listeners().size(), 2u);
    EXPECT_EQ(QNTest::commandOutput("curl -s -u x:" + program.token + " http://127.0.0.1:" +
                                    std::to_string(program.httpPort) + "/qnnvr/devices"),
              "[]");
    EXPECT_EQ(program.end(), 0);
}

}  // namespace
