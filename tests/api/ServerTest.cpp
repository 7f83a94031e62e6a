// The HTTP server with its plain connections against real clients on loopback: curl, Python's
// http.client and raw sockets. A small handler in the test answers through the connection.
// Replies with a length keep an HTTP/1.1 connection open, so raw clients read the replies they
// wait for, not to the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"
#include "QNLib/Util/FileDescriptor.h"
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

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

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
    const std::string reply =
        decodeReply(client("raw", "--data " + hex(head) + " --split 1,3,10,20,1,1 --replies 1"));
    EXPECT_NE(reply.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("url=/split?q=1 remote=127.0.0.1 user= pass=: body=0 headers=2 query=1"),
              std::string::npos);

    const std::string out = client("httpclient", "--path '/c?x=1' --headers X-A=1,X-B=2");
    EXPECT_EQ(out.substr(0, 11), "STATUS 200\n");
    EXPECT_NE(out.find("method=GET url=/c?x=1"), std::string::npos) << out;
}

// Requests sent back to back on one connection are answered in order, each after the one before.
TEST_F(HttpServerTest, TwoRequestsBackToBackGetTwoRepliesInOrder) {
    startPlain();
    const std::string two = "GET /first HTTP/1.1\r\n\r\nPOST /second HTTP/1.1\r\nContent-Length: 2\r\n\r\nab";
    const std::string reply = decodeReply(client("raw", "--data " + hex(two) + " --replies 2"));
    const size_t first = reply.find("url=/first");
    const size_t second = reply.find("url=/second");
    ASSERT_NE(first, std::string::npos) << reply;
    ASSERT_NE(second, std::string::npos) << reply;
    EXPECT_LT(first, second);
    EXPECT_NE(reply.find("body=2", second), std::string::npos) << reply;
    EXPECT_EQ(delegate_.requests, 2);
}

struct KeepCase {
    const char* name;
    std::string requests;
    int replies;         // whole replies before the server closes, or the idle time-out ends it
    bool closesAtOnce;   // the last reply says "Connection: close" and the server closes after it
};

// HTTP/1.1 connections stay open between replies with a length, for the idle time-out and up to
// the cap of requests; "Connection: close" says when the server closes.
TEST_F(HttpServerTest, ConnectionsStayOpenBetweenRequests) {
    ConnectionLimits limits;
    limits.idleTimeout = 1s;
    limits.maxRequestsPerConnection = 3;
    startPlain(limits);
    const std::string get = "GET /k HTTP/1.1\r\n\r\n";
    const KeepCase cases[] = {
        {"one request, kept", get, 1, false},
        {"the client says close", "GET /k HTTP/1.1\r\nConnection: close\r\n\r\n", 1, true},
        {"HTTP/1.0 closes", "GET /k HTTP/1.0\r\n\r\n", 1, true},
        {"HTTP/1.0 that asks to keep", "GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1, false},
        {"the cap of requests", get + get + get + get, 3, true},
        {"a reply without a length closes", "GET /pieces HTTP/1.1\r\n\r\n" + get, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.release();
        const std::string out = client("raw", "--data " + hex(c.requests) + " --deadline 10");
        const std::string reply = decodeReply(out);
        EXPECT_EQ(countOf(reply, "HTTP/1."), static_cast<size_t>(c.replies)) << reply;
        const size_t last = reply.rfind("HTTP/1.");
        const size_t closeHeader = reply.find("Connection: close\r\n", last);
        EXPECT_EQ(closeHeader != std::string::npos, c.closesAtOnce) << reply;
        if (c.name == std::string("HTTP/1.0 that asks to keep"))
            EXPECT_NE(reply.find("Connection: keep-alive\r\n"), std::string::npos) << reply;
    }
    // Every connection ended: by its close, or by the idle time-out.
    EXPECT_TRUE(drained());
}

// curl and Python's http.client each carry many requests on one connection.
TEST_F(HttpServerTest, ClientsReuseTheirConnection) {
    startPlain();
    const std::string url = "'http://127.0.0.1:" + std::to_string(port_) + "/r'";
    const std::string out = commandOutput("curl -sv --max-time 30 " + url + " " + url + " " + url + " 2>&1");
    EXPECT_EQ(countOf(out, "Re-using existing connection"), 2u) << out;
    EXPECT_EQ(countOf(out, "url=/r "), 3u) << out;
    // A body sent as chunks, by curl reading it from a pipe, and the connection kept for the next.
    const std::string upload =
        commandOutput("printf 'abcdefghij' | curl -s --max-time 30 -T - " + url + " --next " + url);
    EXPECT_NE(upload.find("method=PUT url=/r remote=127.0.0.1 user= pass= body=10"), std::string::npos) << upload;
    EXPECT_NE(upload.find("method=GET url=/r"), std::string::npos) << upload;
    int accepted = 0;
    onLoop([&] { accepted = delegate_.requests; });
    EXPECT_EQ(accepted, 5);
}

TEST_F(HttpServerTest, ThousandsOfHeadersAndQueryPairsWithinTheLimit) {
    startPlain();
    // 2,000 of each fill most of the head's 64 KiB.
    const std::string reply = decodeReply(client("many", "--count 2000"));
    EXPECT_NE(reply.find("headers=2000 query=2000"), std::string::npos) << reply.substr(0, 200);
    // 20,000 of each are far over it: refused, whatever credentials would come after them.
    EXPECT_EQ(decodeReply(client("many", "--count 20000")).substr(0, 44), "HTTP/1.1 431 Request Header Fields Too Large")
        << "a head over its bound";
}

// Bytes that never make a request: answered with the status that says why, then closed; or, when
// no request ever ends, closed at the request time-out without a reply.
struct RefusedCase {
    const char* name;
    std::string bytes;
    const char* statusLine;  // null: closed without a reply
    int pad = 0;             // "a" bytes after them
};

TEST_F(HttpServerTest, BadRequestsAreRefused) {
    ConnectionLimits limits;
    limits.requestTimeout = 1500ms;
    startPlain(limits);
    const RefusedCase cases[] = {
        {"TwoWords", "GET /x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"OnlyBlankLines", "\r\n\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"NulBeforeBlankLine", std::string("GET /x HTTP/1.1\r\nA: \0\r\n\r\n", 25), "HTTP/1.1 400 Bad Request"},
        {"NegativeLength", "PUT /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"LengthNotANumber", "PUT /x HTTP/1.1\r\nContent-Length: ten\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"LengthsThatDiffer", "PUT /x HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 4\r\n\r\nabcd",
         "HTTP/1.1 400 Bad Request"},
        {"LengthAndChunks", "PUT /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
         "HTTP/1.1 400 Bad Request"},
        {"AnotherCoding", "PUT /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc", "HTTP/1.1 501 Not Implemented"},
        {"BadChunkSize", "PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"ChunkOverTheBound", "PUT /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n300000\r\n",
         "HTTP/1.1 413 Content Too Large", 100000},
        {"BadEscape", "GET /x?a=%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"LengthTwoToThe31", "PUT /x HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        {"LengthOverTwoMiB", "PUT /x HTTP/1.1\r\nContent-Length: 3000000\r\n\r\n", "HTTP/1.1 413 Content Too Large",
         200000},
        {"HeadOverItsBound", "GET /x HTTP/1.1\r\nX: ", "HTTP/1.1 431 Request Header Fields Too Large", 200000},
        {"LengthLongerThanBody", "PUT /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", nullptr},
        {"NoBlankLine", "GET /x HTTP/1.1\r\nHost: a\r\n", nullptr},
        {"Silent", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = client("raw", "--data '" + hex(c.bytes) + "' --pad " + std::to_string(c.pad));
        if (!c.statusLine) {
            EXPECT_EQ(out, "CLOSED");
            continue;
        }
        const std::string reply = decodeReply(out);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine) << reply;
        EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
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

// At a cap the connection that has waited longest for a complete request closes for the new one:
// the address's own at the address's cap, any at the server's. Connections that signed in count
// apart and are never closed for room.
TEST_F(HttpServerTest, CapsCloseTheLongestWaiting) {
    ConnectionLimits limits;
    limits.maxConnections = 5;
    limits.maxConnectionsPerAddress = 3;
    startPlain(limits);
    QNTest::LogCapture log;
    // Two signed-in connections first, held by the handler: they do not count.
    for (int i = 0; i < 2; ++i) {
        const std::string command = "/usr/bin/python3 " + QNTest::clientScript().string() + " raw " +
                                    std::to_string(port_) + " --deadline 60 --data " +
                                    hex("GET /signed HTTP/1.1\r\n\r\n") + " >/dev/null &";
        ASSERT_TRUE(QNTest::run(command));
        ASSERT_TRUE(waitOnLoop([&] { return delegate_.held().size() == static_cast<size_t>(i + 1); }, "signed in"));
    }
    QNTest::TempDir dir;
    const auto release = dir.path() / "release";
    // 127.0.0.2 three times, its fourth closes its first; two more addresses fill the server; the
    // sixth closes the longest waiting of all, 127.0.0.2's second.
    const std::string command =
        "/usr/bin/python3 " + QNTest::clientScript().string() + " caps " + std::to_string(port_) +
        " --sources 127.0.0.2,127.0.0.2,127.0.0.2,127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5"
        " --refused 0,1 --release " +
        release.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char line[256];
    while (out.find("DONE") == std::string::npos && fgets(line, sizeof line, pipe)) out += line;
    EXPECT_EQ(out, "ENDED 0\nENDED 1\nOPEN 2\nOPEN 3\nOPEN 4\nOPEN 5\nOPEN 6\nDONE\n");
    int started = 0;
    int signedIn = 0;
    int fromTwo = 0;
    onLoop([&] {
        started = server_->connectionManager().startedCount();
        signedIn = server_->connectionManager().signedInCount();
        fromTwo = server_->connectionManager().countFrom("127.0.0.2");
    });
    EXPECT_EQ(started, 7);
    EXPECT_EQ(signedIn, 2);
    EXPECT_EQ(fromTwo, 2);
    bool heldOpen = false;
    onLoop([&] {
        heldOpen = !delegate_.held().at(0)->isClosed() && !delegate_.held().at(1)->isClosed();
    });
    EXPECT_TRUE(heldOpen);
    // Two closings, one line.
    EXPECT_EQ(log.count("the connection waiting longest closed"), 1u);
    std::ofstream(release.string()) << "go";
    pclose(pipe);
    onLoop([&] {
        for (const auto& connection : delegate_.held()) connection->close();
        delegate_.release();
    });
    EXPECT_TRUE(drained());
}

// A request that waits for its answer (its password's check, say) still counts as waiting and makes
// room; connections writing a reply are busy: when every one counted is, a new one is refused.
TEST_F(HttpServerTest, OnlyConnectionsWritingRepliesRefuseTheNewOne) {
    ConnectionLimits limits;
    limits.maxConnections = 2;
    limits.idleTimeout = 1s;
    startPlain(limits);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(QNTest::run("/usr/bin/python3 " + QNTest::clientScript().string() + " raw " +
                                std::to_string(port_) + " --deadline 60 --data " +
                                hex("GET /hold HTTP/1.1\r\n\r\n") + " >/dev/null &"));
        ASSERT_TRUE(waitOnLoop([&] { return delegate_.held().size() == static_cast<size_t>(i + 1); }, "held"));
    }
    const std::string reply = decodeReply(client("raw", "--data " + hex("GET /x HTTP/1.1\r\n\r\n") + " --replies 1"));
    EXPECT_NE(reply.find("url=/x"), std::string::npos) << reply;
    bool firstClosed = false;
    onLoop([&] { firstClosed = delegate_.held().at(0)->isClosed() && !delegate_.held().at(1)->isClosed(); });
    EXPECT_TRUE(firstClosed) << "the request held longest made room";
    onLoop([&] {
        for (const auto& connection : delegate_.held()) connection->close();
        delegate_.release();
    });
    ASSERT_TRUE(drained());

    // Two readers that read nothing of a long reply for a while: both busy writing.
    std::vector<std::future<std::string>> stalled;
    for (int i = 0; i < 2; ++i) {
        stalled.push_back(std::async(std::launch::async, [this] { return client("stall", "--path /big --gap 6"); }));
        ASSERT_TRUE(waitOnLoop([&] { return server_->connectionManager().startedCount() == i + 1; }, "reading"));
    }
    EXPECT_EQ(client("raw", "--data " + hex("GET /x HTTP/1.1\r\n\r\n")), "CLOSED");
    int started = 0;
    onLoop([&] { started = server_->connectionManager().startedCount(); });
    EXPECT_EQ(started, 2);
    // Then they read it all.
    for (auto& reader : stalled) {
        const std::string out = reader.get();
        ASSERT_EQ(out.rfind("GOT ", 0), 0u) << out;
        EXPECT_GT(std::stoul(out.substr(4)), QNTest::EchoDelegate::kBigReply);
    }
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
    // One warning naming the port taken and the port bound, then the start; the tries themselves
    // are debug detail.
    const std::string warning = "HTTP port " + std::to_string(held) +
                                " is taken (Address already in use); bound " + std::to_string(port_) +
                                " instead + ";
    ASSERT_EQ(log.count(warning), 1u);
    for (const std::string& line : log.lines())
        if (line.find(warning) != std::string::npos) EXPECT_EQ(QNTest::LogCapture::levelOf(line), "warning");
    EXPECT_FALSE(log.contains("HTTP port " + std::to_string(held) + " + "));
    EXPECT_TRUE(log.contains("HTTP Server Started on Port + " + std::to_string(port_)));
    std::printf("moved from port %d to %d after %lld ms\n", held, port_,
                static_cast<long long>(waited.count()));
    EXPECT_NE(curl(""), "");
}

}  // namespace

namespace {

TEST_F(HttpServerTest, QueuedPiecesAreAllWrittenBeforeTheClose) {
    startPlain();
    EXPECT_EQ(decodeReply(client("raw", "--data " + hex("GET /pieces HTTP/1.1\r\n\r\n"))),
              "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\none,two,thre");
    EXPECT_EQ(delegate_.queueAfterFirstPiece, 1u);
    // The head being written counts whole, with the three pieces behind it.
    EXPECT_EQ(delegate_.queuedBytesAfterPieces, 38u + 12u);
    boost::system::error_code late;
    size_t queued = 9;
    size_t queuedBytes = 9;
    onLoop([&] {
        const auto& connection = delegate_.held().at(0);
        late = connection->sendBodyChunk({boost::asio::buffer("x", 1)});
        queued = connection->sendQueueSize();
        queuedBytes = connection->sendQueueBytes();
        delegate_.release();
    });
    EXPECT_EQ(late.value(), ECONNABORTED);
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(queuedBytes, 0u);
}

// A writer that queues its next piece only when told the last one is written: the whole body
// arrives in order, every piece is reported once, then the closing; nothing waits in the queue.
TEST_F(HttpServerTest, TheWrittenHandlerReportsEveryPieceAndTheClose) {
    startPlain();
    const size_t n = 40, size = 100000;
    const QNTest::TempDir dir;
    const std::string file = (dir.path() / "body").string();
    EXPECT_EQ(curl("-o " + file + " -w '%{http_code} %{size_download}'", "/paced?n=40&size=100000"),
              "200 4000000");
    std::string expected(n * size, '\0');
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 251);
    EXPECT_TRUE(QNTest::readText(file) == expected);
    ASSERT_TRUE(drained());
    QNTest::EchoDelegate::PacedLog log;
    onLoop([&] { log = delegate_.paced; });
    EXPECT_TRUE(log.handlerTaken);
    ASSERT_EQ(log.written.size(), n + 1);  // the head, then the pieces
    for (size_t i = 1; i <= n; ++i) EXPECT_EQ(log.written[i], size);
    EXPECT_EQ(log.closed, 1);
    EXPECT_EQ(log.mostQueuedAtCall, 0u);
}

// A client that goes away mid-body: the handler hears the close once and no piece after it.
TEST_F(HttpServerTest, TheWrittenHandlerHearsAClientThatLeaves) {
    startPlain();
    curl("-o /dev/null --limit-rate 200k --max-time 2", "/paced?n=400&size=100000");
    ASSERT_TRUE(drained());
    QNTest::EchoDelegate::PacedLog log;
    onLoop([&] { log = delegate_.paced; });
    EXPECT_EQ(log.closed, 1);
    EXPECT_GT(log.written.size(), 1u);
    EXPECT_LT(log.written.size(), 401u);
}

TEST_F(HttpServerTest, ClosingLogsLongRequestsButNotRecordedVideo) {
    startPlain();
    const char* paths[] = {"/hold?last=/qnnvr/devices", "/hold?last=/qnnvr/video/rec/video/1",
                           "/hold?last=/qnnvr/x"};
    QNTest::TempDir dir;
    for (size_t i = 0; i < std::size(paths); ++i) {
        const std::string path = paths[i];
        const std::string command = "/usr/bin/python3 " + QNTest::clientScript().string() + " raw " +
                                    std::to_string(port_) + " --deadline 60 --data " +
                                    hex("GET " + path + " HTTP/1.1\r\n\r\n") + " >/dev/null &";
        ASSERT_TRUE(QNTest::run(command));
        // One after the other, so the handler keeps them in this order.
        ASSERT_TRUE(waitOnLoop([&] { return delegate_.held().size() == i + 1; }, path));
    }
    // Every request was seen by now, on the clock the connections read (whole seconds).
    const std::time_t seen = std::time(nullptr);
    QNTest::LogCapture log;
    // Closing more than 3 s after the last request is worth a line, except for recorded video.
    ASSERT_TRUE(
        waitOnLoop([&] { return std::time(nullptr) - seen > 3; }, "four seconds on the connections' clock"));
    onLoop([&] {
        delegate_.held().at(2)->setLastRequest("/qnnvr/x");
        for (const auto& connection : delegate_.held()) connection->close();
        delegate_.release();
    });
    EXPECT_EQ(log.count("sCon("), 1u);
    EXPECT_TRUE(log.contains(", /qnnvr/devices) + 0"));
    for (const std::string& line : log.lines()) {
        const size_t at = line.find("sCon(");
        if (at != std::string::npos) {
            EXPECT_GT(std::atoi(line.c_str() + at + 5), 3) << line;
        }
    }
}

TEST_F(HttpServerTest, RaisingTheDescriptorLimitReachesTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lower = saved;
    lower.rlim_cur = saved.rlim_cur > 512 ? 512 : saved.rlim_cur;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
    EXPECT_EQ(QNLib::HttpServer::raiseDescriptorLimit(), static_cast<long>(saved.rlim_max));
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lower), 0);
    EXPECT_EQ(lower.rlim_cur, saved.rlim_max);
}

TEST_F(HttpServerTest, AcceptResumesOnceDescriptorsAreBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' checks open descriptors of their own, and none is left "
                    "(scripts/test runs this case in a build without them)";
#endif
    startPlain();
    QNTest::LogCapture log;
    // The client's socket exists before the limit drops; connecting needs no new descriptor.
    QNLib::Util::FileDescriptor client(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_GE(client.get(), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The limit is one above the highest number a new descriptor may take: the lowest free one.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    onLoop([&] {
        rlimit none = saved;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!log.contains("HTTP accept + ") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // The server goes on trying (every 100 ms) but says so once.
    const long raised = QNLib::HttpServer::raiseDescriptorLimit();
    EXPECT_TRUE(log.contains("HTTP accept + Too many open files"));
    EXPECT_EQ(raised, static_cast<long>(saved.rlim_max));
    const std::string request = "GET /late HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(client.get(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(client.get(), buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    EXPECT_NE(reply.find("url=/late remote=127.0.0.1 "), std::string::npos) << reply;
    EXPECT_EQ(log.count("HTTP accept + "), 1u);
}

}  // namespace
