// Support for the server tests.
#include "tests/api/ServerTestSupport.h"

#include <chrono>
#include <future>

#include <boost/asio/post.hpp>

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

using namespace std::chrono_literals;

// Runs an HTTP server on an event loop thread of its own and answers its requests for the tests.
// The fixture's constructor starts the loop, and the server is created, started and stopped
// through onLoop, which posts work to that thread and waits for it. EchoDelegate::onRequest
// chooses by URL: it keeps the connection, sends pieces, paces a body through the written handler,
// or sends one reply and closes. held_ and the paced log change on the loop thread. client and
// decodeReply work the server from outside.
void EchoDelegate::onRequest(QNLib::HttpServer::Request& request,
                             const std::shared_ptr<QNLib::HttpServer::IConnection>& connection) {
    ++requests;
    if (request.url.rfind("/signed", 0) == 0) {
        connection->signedIn();
        held_.push_back(connection);
        return;
    }
    if (request.url.rfind("/hold", 0) == 0) {
        if (request.queryParams.count("last")) connection->setLastRequest(request.queryParams["last"]);
        held_.push_back(connection);
        return;
    }
    if (request.url == "/pieces") {
        connection->sendHeaders(200, {});
        // Read after the head is sent and before the first body chunk.
        queueAfterFirstPiece = connection->sendQueueSize();
        for (const char* piece : {"one,", "two,", "thre"})
            connection->sendBodyChunk({boost::asio::buffer(piece, 4)});
        queuedBytesAfterPieces = connection->sendQueueBytes();
        connection->close();
        connection->close();
        held_.push_back(connection);
        return;
    }
    if (request.url.rfind("/paced", 0) == 0) {
        const size_t n = std::stoul(request.queryParams["n"]);
        const size_t size = std::stoul(request.queryParams["size"]);
        auto sent = std::make_shared<size_t>(0);
        auto queueNext = [size, sent](QNLib::HttpServer::IConnection& c) {
            std::string piece(size, '\0');
            // The pattern runs on across pieces: with size 100, byte 51 of the third piece (*sent
            // is 2) is (200 + 51) % 251 = 0. So *sent may grow only after the piece is filled.
            for (size_t i = 0; i < size; ++i) piece[i] = static_cast<char>((*sent * size + i) % 251);
            ++*sent;
            c.sendBodyChunk({boost::asio::buffer(piece)});
        };
        connection->sendHeaders(200, {{"Content-Length", std::to_string(n * size)}});
        // The connection is given the handler, so the handler holds it weakly; a strong pointer
        // could let the two keep each other alive.
        std::weak_ptr<QNLib::HttpServer::IConnection> weak = connection;
        paced = PacedLog();
        paced.handlerTaken =
            connection->setWrittenHandler([this, weak, n, sent, queueNext](size_t bytes, bool closed) {
                if (closed) {
                    ++paced.closed;
                    return;
                }
                paced.written.push_back(bytes);
                auto c = weak.lock();
                if (!c) return;
                // Measured before the next piece is queued, so it shows what was still waiting at
                // the call.
                paced.mostQueuedAtCall = std::max(paced.mostQueuedAtCall, c->sendQueueSize());
                if (*sent < n) {
                    queueNext(*c);
                    if (*sent == n) c->close();
                }
            });
        // The handler closes only after queueing the last piece, which never happens when n is 0.
        if (n == 0) connection->close();
        return;
    }
    std::string body = request.url == "/big" ? std::string(kBigReply, 'b') : describe(request) + "\n";
    connection->sendAndClose(
        200, {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(body.size())}},
        {boost::asio::buffer(body)});
}

std::string EchoDelegate::describe(const QNLib::HttpServer::Request& request) {
    return "protocol=" + request.protocol + " method=" + request.method + " url=" + request.url +
           " remote=" + request.remoteAddress + " user=" + request.credentials.user +
           " pass=" + request.credentials.passw + " body=" + std::to_string(request.body.size()) +
           " headers=" + std::to_string(request.headers.size()) +
           " query=" + std::to_string(request.queryParams.size());
}

ServerFixture::ServerFixture() : work_(io_->get_executor()) {
    // Started in the body, when every member exists. The work guard keeps run() from returning
    // while nothing is queued.
    thread_ = std::thread([this] {
        QNLib::ServiceThreadScope scope;
        io_->run();
    });
}

// The server stops first because onLoop needs a running loop: on a stopped one it would wait for
// ever. The join comes before the members the thread uses are destroyed.
ServerFixture::~ServerFixture() {
    stopServer();
    work_.reset();
    io_->stop();
    thread_.join();
}

// Capturing by reference holds because the caller waits. Call it from another thread only, as the
// loop thread would wait for itself. An exception from work would leave io_->run() and end the
// process.
void ServerFixture::onLoop(const std::function<void()>& work) {
    std::promise<void> done;
    boost::asio::post(*io_, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool ServerFixture::startServer(std::shared_ptr<QNLib::HttpServer::IConnectionFactory> factory,
                                const QNLib::HttpServer::ConnectionLimits& limits, int port) {
    std::string failure;
    // A port that is taken is tried again on the loop's timer: the port comes once it listens.
    auto listening = std::make_shared<std::promise<int>>();
    onLoop([&] {
        try {
            server_ =
                std::make_shared<QNLib::HttpServer::Server>(io_, port, &delegate_, factory, port_, limits);
            // The callback shares ownership of the promise, since it may come after this function
            // has given up at 60 s and returned.
            server_->start([listening](int bound) { listening->set_value(bound); });
        } catch (const std::exception& ex) {
            failure = ex.what();
        }
    });
    EXPECT_EQ(failure, "");
    if (!failure.empty()) return false;
    std::future<int> bound = listening->get_future();
    if (bound.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the server did not listen within 60 s";
        return false;
    }
    port_ = bound.get();
    return true;
}

void ServerFixture::stopServer() {
    onLoop([this] {
        // The null test allows a second stop: the destructor calls this again after a test has
        // done so.
        if (server_) server_->stop();
        server_.reset();
    });
}

testing::AssertionResult ServerFixture::waitOnLoop(const std::function<bool()>& done,
                                                   const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        bool holds = false;
        // done runs on the loop thread, so it can read the loop's state without a lock.
        onLoop([&] { holds = done(); });
        if (holds) return testing::AssertionSuccess();
        std::this_thread::sleep_for(20ms);
    }
    return testing::AssertionFailure() << "timed out waiting for " << what;
}

std::string ServerFixture::client(const std::string& mode, const std::string& args, int port) {
    return commandOutput("/usr/bin/python3 " + clientScript().string() + " " + mode + " " +
                         std::to_string(port ? port : port_) + " " + args);
}

std::filesystem::path clientScript() {
    return sourceDir() / "tests" / "api" / "server_clients.py";
}

std::string hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // unsigned char keeps the index from going negative for bytes above 127. 'G' is 0x47 and gives
    // "47".
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// "REPLY 4869" gives "Hi": pairs are read from index 6, and a single character left over, such as
// a newline, is ignored. Output without the prefix comes back unchanged.
std::string decodeReply(const std::string& output) {
    if (output.rfind("REPLY ", 0) != 0) return output;
    std::string out;
    for (size_t i = 6; i + 1 < output.size(); i += 2)
        out += static_cast<char>(std::stoi(output.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace QNTest
