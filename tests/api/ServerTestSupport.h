// Support for the server tests: the shared event loop on a thread of its own (marked as the
// service thread), a server on it with a small request handler that answers through the
// connection, and the client script tests/api/server_clients.py.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Common/Server.h"

namespace QNTest {

// Answers every request with 200 and a line describing it:
// "protocol=P method=M url=U remote=A user=U pass=P body=N headers=N query=N".
// "/hold..." is kept unanswered (its query's "last" recorded as the last request), "/signed..."
// too, its connection signed in; "/big" gets
// kBigReply bytes; "/pieces" gets a head and three pieces, then close twice.
class EchoDelegate : public QNLib::HttpServer::IServerDelegate {
public:
    static constexpr size_t kBigReply = 32 * 1024 * 1024;

    void onRequest(QNLib::HttpServer::Request& request,
                   const std::shared_ptr<QNLib::HttpServer::IConnection>& connection) override;
    static std::string describe(const QNLib::HttpServer::Request& request);

    // Drops the connections kept.
    void release() { held_.clear(); }
    const std::vector<std::shared_ptr<QNLib::HttpServer::IConnection>>& held() const { return held_; }

    // "/paced?n=N&size=S": the head, then N pieces of S bytes (byte i of the body is i % 251),
    // each queued by the written handler when the one before has been written; then close.
    struct PacedLog {
        std::vector<size_t> written;  // the piece sizes the handler was told of, in order
        size_t mostQueuedAtCall = 0;  // the largest queue (pieces) the handler found
        int closed = 0;               // closing notices
        bool handlerTaken = false;
    };
    PacedLog paced;  // read on the loop

    std::atomic<int> requests{0};
    size_t queueAfterFirstPiece = 0;
    size_t queuedBytesAfterPieces = 0;

private:
    std::vector<std::shared_ptr<QNLib::HttpServer::IConnection>> held_;
};

class ServerFixture : public testing::Test {
protected:
    ServerFixture();
    ~ServerFixture() override;

    // Runs work on the loop thread and waits for it.
    void onLoop(const std::function<void()>& work);
    // A server of factory on port (0: any), started and listening; its port in port_. False (with
    // a failure) when it throws or does not come to listen.
    bool startServer(std::shared_ptr<QNLib::HttpServer::IConnectionFactory> factory,
                     const QNLib::HttpServer::ConnectionLimits& limits = {}, int port = 0);
    void stopServer();
    // Polls a value read on the loop until done holds; a failure naming what at the deadline.
    testing::AssertionResult waitOnLoop(const std::function<bool()>& done, const std::string& what);

    // Runs server_clients.py MODE port_ ARGS and returns its standard output.
    std::string client(const std::string& mode, const std::string& args = "", int port = 0);

    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    EchoDelegate delegate_;
    std::shared_ptr<QNLib::HttpServer::Server> server_;
    int port_ = 0;
};

std::filesystem::path clientScript();
// Hex of text, for the raw mode's --data.
std::string hex(const std::string& text);
// The text of a raw mode's "REPLY <hex>" line; "CLOSED" stays as it is.
std::string decodeReply(const std::string& output);

}  // namespace QNTest
