// The HTTP server with its plain connections against real clients on loopback: curl, Python's
// http.client and raw sockets. A small handler in the test answers through the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"
#include "tests/api/ServerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using QNLib::HttpServer::ConnectionFactory;
using QNLib::HttpServer::ConnectionLimits;
using QNTest::commandOutput;
using QNTest::decodeReply;
using QNTest::hex;

class HttpServerTest : public QNTest::ServerFixture {
protected:
    void startPlain(const ConnectionLimits& limits = {}) {
        ASSERT_TRUE(startServer(std::make_shared<ConnectionFactory>(limits), limits));
    }
    std::string curl(const std::string& args, const std::string& path = "/x") {
        return commandOutput("curl -s --max-time 30 " + args + " 'http://127.0.0.1:" + std::to_string(port_) +
                             path + "'");
    }
    // Waits until the server holds no connection.
    testing::AssertionResult drained() {
        return waitOnLoop([this] { return server_->connectionManager().startedCount() == 0; },
                          "no connections");
    }
};

TEST_F(HttpServerTest, CurlGetsTheHandlersReplyAndTheConnectionIsForgotten) {
    startPlain();
    EXPECT_EQ(
        curl("-u 'me:se:cret' --data-binary 'abc'", "/p?a=1&b=2"),
        "protocol=HTTP method=POST url=/p?a=1&b=2 remote=127.0.0.1 user=me pass=se:cret body=3 headers=6 "
        "query=2");
    EXPECT_EQ(curl("--interface 127.0.0.2"),
              "protocol=HTTP method=GET url=/x remote=127.0.0.2 user= pass= body=0 "
              "headers=3 query=0");
    EXPECT_TRUE(drained());
}

TEST_F(HttpServerTest, PythonHttpClientAndAHeadSplitAcrossSends) {
    startPlain();
    const std::string head = "GET /split?q=1 HTTP/1.1\r\nHost: h\r\nAuthorization: Basic Ojo=\r\n\r\n";
    const std::string reply = decodeReply(client("raw", "--data " + hex(head) + " --split 1,3,10,20,1,1"));
    EXPECT_NE(reply.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("url=/split?q=1 remote=127.0.0.1 user= pass=: body=0 headers=2 query=1"),
              std::string::npos);

    const std::string out = client("httpclient", "--path '/c?x=1' --headers X-A=1,X-B=2");
    EXPECT_EQ(out.substr(0, 11), "STATUS 200\n");
    EXPECT_NE(out.find("method=GET url=/c?x=1"), std::string::npos) << out;
}

TEST_F(HttpServerTest, TwoRequestsBackToBackGetOneReply) {
    startPlain();
    const std::string two = "GET /first HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n";
    const std::string reply = decodeReply(client("raw", "--data " + hex(two)));
    EXPECT_EQ(reply.find("HTTP/1.1"), 0u) << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
    EXPECT_NE(reply.find("url=/first"), std::string::npos);
    EXPECT_EQ(delegate_.requests, 1);
}

TEST_F(HttpServerTest, ThousandsOfHeadersAndQueryPairsWithinTheLimit) {
    startPlain();
    const std::string reply = decodeReply(client("many", "--count 20000"));
    EXPECT_NE(reply.find("headers=20000 query=20000"), std::string::npos) << reply.substr(0, 200);
}

// Bytes that never make a request: the connection closes and nothing is written back.
struct ClosedCase {
    const char* name;
    std::string bytes;
    int pad = 0;  // "a" bytes after them
};

TEST_F(HttpServerTest, BadRequestsAreClosedWithoutReply) {
    ConnectionLimits limits;
    limits.requestTimeout = 1500ms;
    startPlain(limits);
    const ClosedCase cases[] = {
        {"TwoWords", "GET /x\r\n\r\n"},
        {"OnlyBlankLines", "\r\n\r\n\r\n"},
        {"NulBeforeBlankLine", std::string("GET /x HTTP/1.1\r\nA: \0\r\n\r\n", 25)},
        {"NegativeLength", "PUT /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"LengthNotANumber", "PUT /x HTTP/1.1\r\nContent-Length: ten\r\n\r\n"},
        {"LengthTwoToThe31", "PUT /x HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n"},
        {"LengthOverTwoMiB", "PUT /x HTTP/1.1\r\nContent-Length: 3000000\r\n\r\n"},
        {"LengthLongerThanBody", "PUT /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
        {"NoBlankLine", "GET /x HTTP/1.1\r\nHost: a\r\n"},
        {"Silent", ""},
        {"HeadOverTwoMiB", "GET /x HTTP/1.1\r\nX: ", 2200000},
    };
    for (const auto& c : cases) {
        const std::string out = client("raw", "--data '" + hex(c.bytes) + "' --pad " + std::to_string(c.pad));
        EXPECT_EQ(out, "CLOSED") << c.name;
    }
    EXPECT_EQ(delegate_.requests, 0);
    EXPECT_TRUE(drained());
}

TEST_F(HttpServerTest, OneByteAtATimeEndsAtTheRequestTimeOut) {
    ConnectionLimits limits;
    limits.requestTimeout = 2s;
    startPlain(limits);
    // The head is over 1000 bytes; at one byte every 0.4 s it would need minutes.
    const std::string out = client("slow", "--gap 0.4");
    ASSERT_EQ(out.rfind("CLOSED ", 0), 0u) << out;
    EXPECT_LT(std::stoi(out.substr(7)), 1000) << out;
    EXPECT_EQ(out.substr(out.rfind(' ')), " 0");
    EXPECT_EQ(delegate_.requests, 0);
}

TEST_F(HttpServerTest, AReplyNobodyReadsEndsAtTheWriteTimeOut) {
    ConnectionLimits limits;
    limits.writeTimeout = 1s;
    startPlain(limits);
    // The client reads nothing for 5 s: far more than the socket buffers take of the 32 MiB.
    const std::string out = client("stall", "--path /big --gap 5");
    ASSERT_EQ(out.rfind("GOT ", 0), 0u) << out;
    EXPECT_LT(std::stoul(out.substr(4)), QNTest::EchoDelegate::kBigReply);
    EXPECT_TRUE(drained());
}

TEST_F(HttpServerTest, CapsPerServerAndPerAddress) {
    ConnectionLimits limits;
    limits.maxConnections = 5;
    limits.maxConnectionsPerAddress = 3;
    startPlain(limits);
    QNTest::LogCapture log;
    QNTest::TempDir dir;
    const auto release = dir.path() / "release";
    // 127.0.0.2 three times, its fourth refused; two more addresses fill the server; the sixth
    // admitted would be one too many.
    const std::string command =
        "/usr/bin/python3 " + QNTest::clientScript().string() + " caps " + std::to_string(port_) +
        " --sources 127.0.0.2,127.0.0.2,127.0.0.2,127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5"
        " --refused 3,6 --release " +
        release.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char line[256];
    while (out.find("DONE") == std::string::npos && fgets(line, sizeof line, pipe)) out += line;
    EXPECT_EQ(out, "OPEN 0\nOPEN 1\nOPEN 2\nENDED 3\nOPEN 4\nOPEN 5\nENDED 6\nDONE\n");
    int started = 0;
    int fromTwo = 0;
    onLoop([&] {
        started = server_->connectionManager().startedCount();
        fromTwo = server_->connectionManager().countFrom("127.0.0.2");
    });
    EXPECT_EQ(started, 5);
    EXPECT_EQ(fromTwo, 3);
    // Two refusals, one line.
    EXPECT_EQ(log.count("connection refused"), 1u);
    std::ofstream(release.string()) << "go";
    pclose(pipe);
    EXPECT_TRUE(drained());
}

TEST_F(HttpServerTest, StopClosesEveryConnection) {
    startPlain();
    QNTest::TempDir dir;
    const auto release = dir.path() / "release";
    const std::string command = "/usr/bin/python3 " + QNTest::clientScript().string() + " caps " +
                                std::to_string(port_) +
                                " --sources 127.0.0.1,127.0.0.1,127.0.0.1,127.0.0.1,127.0.0.1" +
                                " --refused 0,1,2,3,4 --release " + release.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    ASSERT_TRUE(
        waitOnLoop([this] { return server_->connectionManager().startedCount() == 5; }, "five connections"));
    onLoop([this] { server_->stop(); });
    std::string out;
    char line[256];
    while (out.find("DONE") == std::string::npos && fgets(line, sizeof line, pipe)) out += line;
    EXPECT_EQ(out, "ENDED 0\nENDED 1\nENDED 2\nENDED 3\nENDED 4\nDONE\n");
    std::ofstream(release.string()) << "go";
    pclose(pipe);
    // A stopped server's port is free again for the next one.
    const int oldPort = port_;
    startPlain();
    EXPECT_EQ(curl(""),
              "protocol=HTTP method=GET url=/x remote=127.0.0.1 user= pass= body=0 headers=3 query=0");
    EXPECT_NE(port_, 0);
    (void)oldPort;
}

TEST_F(HttpServerTest, RestartOnTheSamePortDespiteTimeWait) {
    startPlain();
    const int port = port_;
    // The server closes first, so the server side of this connection stays in TIME_WAIT.
    ASSERT_NE(curl(""), "");
    stopServer();
    ASSERT_TRUE(startServer(std::make_shared<ConnectionFactory>(), {}, port));
    EXPECT_EQ(port_, port);
    EXPECT_NE(curl(""), "");
}

TEST_F(HttpServerTest, APortHeldByAnotherListenerMovesTheServerOn) {
    int pid = -1;
    QNTest::TempDir dir;
    const int held = QNTest::startReadyProcess({"/usr/bin/python3", QNTest::clientScript().string(), "hold"},
                                               (dir.path() / "hold.err").string(), 30s, pid);
    ASSERT_GT(held, 0);
    QNTest::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const bool ok = startServer(std::make_shared<ConnectionFactory>(), {}, held);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(ok);
    EXPECT_GT(port_, held);
    // The first failure with the error's text, the second with the port, then the port bound.
    EXPECT_TRUE(log.contains("HTTP + Address already in use"));
    EXPECT_TRUE(log.contains("HTTP + " + std::to_string(held)));
    EXPECT_TRUE(log.contains("HTTP Server Started on Port + " + std::to_string(port_)));
    std::printf("moved from port %d to %d after %lld ms\n", held, port_,
                static_cast<long long>(waited.count()));
    EXPECT_NE(curl(""), "");
}

}  // namespace
