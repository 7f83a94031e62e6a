// The TCP loader against real peers on 127.0.0.1: order of callbacks and bytes, a peer's close,
// a delegate that consumes late, cancel from a callback, and the connection failures.
#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/TcpUrlLoader.h"
#include "tests/http/LoaderTestSupport.h"

namespace {

using namespace QNLib::Network::Client;
using namespace std::chrono_literals;
using QNTest::PythonPeer;

std::string pattern(size_t count) {
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

std::string dataOf(const QNLib::Util::CircularBuffer& buffer) {
    return {reinterpret_cast<const char*>(buffer.data()), buffer.size()};
}

class TcpUrlLoaderTest : public QNTest::LoaderFixture {
protected:
    IUrlLoaderPtr connect(const std::string& host, int port, int timeoutSeconds = 0) {
        return AsioUrlLoaderFactory::instance().createTcpLoader(delegate_, host, port, timeoutSeconds, 7,
                                                                &userData_);
    }
    int userData_ = 0;
};

TEST_F(TcpUrlLoaderTest, EchoPeerReturnsTheWritesInOrderAfterConnected) {
    PythonPeer peer("tcp-echo");
    delegate_->onReceived = [](const IUrlLoaderPtr&) {};
    auto loader = connect("127.0.0.1", peer.port());
    ASSERT_TRUE(runUntil([&] { return delegate_->connected == 1; }, 10s, "connected"));
    EXPECT_EQ(loader->write("hello ", 6), 0);
    EXPECT_EQ(loader->write("world", 5), 0);
    ASSERT_TRUE(runUntil([&] { return loader->getResponseData().size() >= 11; }, 10s, "the echo"));
    EXPECT_EQ(dataOf(loader->getResponseData()), "hello world");
    EXPECT_EQ(delegate_->events.front(), "connected");

    EXPECT_EQ(loader->getKey(), 7);
    EXPECT_EQ(loader->getUserData(), &userData_);
    EXPECT_EQ(loader->getUrl(), "");
    EXPECT_EQ(loader->getBoundary(), "");
    EXPECT_FALSE(loader->areResponseHeadersComplete());
    EXPECT_TRUE(loader->getResponseHeaders().empty());
    std::string address;
    int port = 0;
    ASSERT_EQ(loader->getLocalAddress(address, port), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_GT(port, 0);
    ASSERT_EQ(loader->getRemoteAddress(address, port), 0);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, peer.port());

    loader->cancel();
    EXPECT_TRUE(loader->isCancelled());
    EXPECT_EQ(loader->getLocalAddress(address, port), -1);
}

TEST_F(TcpUrlLoaderTest, BigWriteArrivesWholeBeforeTheSmallOneBehindIt) {
    const size_t big = 4 * 1024 * 1024;
    PythonPeer peer("tcp-slow-reader", {"--count", std::to_string(big + 3)});
    auto loader = connect("127.0.0.1", peer.port());
    const std::string first = pattern(big);
    ASSERT_TRUE(runUntil([&] { return delegate_->connected == 1; }, 10s, "connected"));
    loader->write(first.data(), static_cast<int>(first.size()));
    loader->write("END", 3);
    ASSERT_TRUE(runUntilFinished(20s));
    EXPECT_EQ(delegate_->completed, 1);
    EXPECT_EQ(delegate_->response, "OK");  // the peer checked every byte and their order
}

TEST_F(TcpUrlLoaderTest, PeerCloseAfterDataCompletesWithoutCancelling) {
    PythonPeer peer("tcp-close-after-data");
    auto loader = connect("127.0.0.1", peer.port());
    ASSERT_TRUE(runUntilFinished());
    runReady();
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"connected", "received", "complete"}));
    EXPECT_EQ(delegate_->response, "hello");
    EXPECT_FALSE(loader->isCancelled());  // the delegate decides when to let it go
}

// A delegate that consumes only once the buffer is full, and then outside the callback followed
// by a write: the loader reads on after the write, and no byte is lost on the way.
TEST_F(TcpUrlLoaderTest, DelegateThatConsumesLateLosesNoByte) {
    const size_t total = 3 * 1024 * 1024 + 123;
    PythonPeer peer("tcp-flood", {"--count", std::to_string(total)});
    std::string collected;
    size_t largest = 0;
    std::weak_ptr<boost::asio::io_context> io = io_;
    delegate_->onReceived = [&](const IUrlLoaderPtr& loader) {
        auto& data = loader->getResponseData();
        largest = std::max(largest, data.size());
        if (data.size() < TcpUrlLoader::kMaxReceiveBytes) return;
        boost::asio::post(*io.lock(), [&collected, weak = std::weak_ptr<IUrlLoader>(loader)] {
            const auto loader = weak.lock();
            if (!loader) return;
            auto& data = loader->getResponseData();
            collected += dataOf(data);
            data.consume(data.size());
            loader->write("more", 4);
        });
    };
    auto loader = connect("127.0.0.1", peer.port());
    ASSERT_TRUE(runUntilFinished(30s));
    EXPECT_EQ(delegate_->completed, 1);
    EXPECT_EQ(largest, TcpUrlLoader::kMaxReceiveBytes);
    collected += delegate_->response;
    EXPECT_EQ(collected.size(), total);
    EXPECT_TRUE(collected == pattern(total)) << "bytes lost or reordered";
}

TEST_F(TcpUrlLoaderTest, CancelInsideReceivedDataEndsEveryCallback) {
    PythonPeer peer("tcp-echo");
    delegate_->onReceived = [](const IUrlLoaderPtr& loader) {
        loader->cancel();
        loader->cancel();
    };
    auto loader = connect("127.0.0.1", peer.port());
    ASSERT_TRUE(runUntil([&] { return delegate_->connected == 1; }, 10s, "connected"));
    loader->write("one", 3);
    ASSERT_TRUE(runUntil([&] { return loader->isCancelled(); }, 10s, "the cancel"));
    loader->write("two", 3);
    runReady();
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"connected", "received"}));
}

struct ConnectFailure {
    const char* name;
    std::string host;
    bool closedPort;
};

class TcpUrlLoaderFailures : public TcpUrlLoaderTest, public testing::WithParamInterface<ConnectFailure> {};

TEST_P(TcpUrlLoaderFailures, ReportFailedAndCancel) {
    auto loader = connect(GetParam().host, GetParam().closedPort ? QNTest::closedPort() : 80);
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"failed"});
    EXPECT_TRUE(delegate_->error);
    EXPECT_TRUE(loader->isCancelled());
}

INSTANTIATE_TEST_SUITE_P(Connect, TcpUrlLoaderFailures,
                         testing::Values(ConnectFailure{"ClosedPort", "127.0.0.1", true},
                                         // IPv4 only: an IPv6 address never resolves.
                                         ConnectFailure{"Ipv6Address", "::1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpUrlLoaderTest, NullDelegateIsRefused) {
    EXPECT_THROW(TcpUrlLoader(nullptr, io_, 0, nullptr, 0), std::invalid_argument);
    EXPECT_THROW(TcpUrlLoader(delegate_, nullptr, 0, nullptr, 0), std::invalid_argument);
}

}  // namespace
