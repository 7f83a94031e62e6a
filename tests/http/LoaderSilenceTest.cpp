// The silence watchdogs (3-second periods: four for HTTP, as many as the time-out holds for TCP)
// and the bounded TLS close. These wait out real time, so they live in a program of their own that
// CTest runs beside the others, and the silent exchanges all run at once.
#include <gtest/gtest.h>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/TcpUrlLoader.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib::Network::Client;
using namespace std::chrono_literals;
using QNTest::PythonPeer;
using QNTest::RecordingDelegate;

class LoaderSilenceTest : public QNTest::LoaderFixture {
protected:
    AsioUrlLoaderFactory& factory() { return AsioUrlLoaderFactory::instance(); }

    IUrlLoaderPtr load(const std::shared_ptr<RecordingDelegate>& delegate, const std::string& url) {
        QNLib::HttpServer::Request request;
        request.method = "GET";
        request.uri = url;
        return factory().createLoader(delegate, request, 0, nullptr);
    }
};

TEST_F(LoaderSilenceTest, SilentPeersFailAfterFourPeriods) {
    PythonPeer silent("silent");
    PythonPeer headersThenSilence("headers-silent");
    PythonPeer tcpSilent("tcp-silent");
    PythonPeer flood("tcp-flood", {"--count", std::to_string(2 * 1024 * 1024), "--variant", "stay"});

    auto http = std::make_shared<RecordingDelegate>();
    auto headers = std::make_shared<RecordingDelegate>();
    auto handshake = std::make_shared<RecordingDelegate>();  // accepts, never answers the TLS hello
    auto tcp = std::make_shared<RecordingDelegate>();
    auto tcpUnwatched = std::make_shared<RecordingDelegate>();
    auto tcpFull = std::make_shared<RecordingDelegate>();  // never consumes: the buffer fills up

    load(http, silent.url("/"));
    load(headers, headersThenSilence.url("/"));
    load(handshake, tcpSilent.url("/", "https"));
    auto watched = factory().createTcpLoader(tcp, "127.0.0.1", tcpSilent.port(), 3, 0, nullptr);
    auto unwatched = factory().createTcpLoader(tcpUnwatched, "127.0.0.1", tcpSilent.port(), 2, 0, nullptr);
    auto full = factory().createTcpLoader(tcpFull, "127.0.0.1", flood.port(), 3, 0, nullptr);
    // The TCP watchdog starts with the first completed write.
    ASSERT_TRUE(runUntil([&] { return tcp->connected && tcpUnwatched->connected && tcpFull->connected; }, 10s,
                         "the TCP connections"));
    watched->write("x", 1);
    unwatched->write("x", 1);
    full->write("x", 1);

    const auto allFinished = [&] {
        return http->finished() && headers->finished() && handshake->finished() && tcp->finished() &&
               tcpFull->finished();
    };
    ASSERT_TRUE(runUntil(allFinished, 25s, "every watched exchange to fail"));
    for (const auto& delegate : {http, headers, handshake}) {
        EXPECT_EQ(delegate->failed, 1);
        EXPECT_FALSE(delegate->error) << "the HTTP loaders report silence with a zero code";
    }
    EXPECT_EQ(tcp->failed, 1);
    EXPECT_EQ(tcp->error, boost::asio::error::timed_out);
    EXPECT_EQ(tcpFull->failed, 1);
    EXPECT_EQ(tcpFull->error, boost::asio::error::timed_out);
    EXPECT_EQ(tcpFull->response.size(), TcpUrlLoader::kMaxReceiveBytes);

    // A timeout below 3 s has no watchdog: its connection outlives the watched ones.
    EXPECT_FALSE(runUntil([&] { return tcpUnwatched->finished(); }, 2s, "the unwatched connection"));
    unwatched->cancel();
}

// A TCP exchange may stay silent for as many 3-second periods as its time-out holds: 3 s ends
// after one period, 18 s after six. A timer never fires early, so the long one is still open 13 s
// after the short one ended, past the 12 s of the HTTP loaders' four periods.
TEST_F(LoaderSilenceTest, TcpSilenceFollowsTheTimeout) {
    PythonPeer tcpSilent("tcp-silent");
    auto shortDelegate = std::make_shared<RecordingDelegate>();
    auto longDelegate = std::make_shared<RecordingDelegate>();
    auto shortWatch = factory().createTcpLoader(shortDelegate, "127.0.0.1", tcpSilent.port(), 3, 0, nullptr);
    auto longWatch = factory().createTcpLoader(longDelegate, "127.0.0.1", tcpSilent.port(), 18, 0, nullptr);
    ASSERT_TRUE(runUntil([&] { return shortDelegate->connected && longDelegate->connected; }, 10s,
                         "the TCP connections"));
    longWatch->write("x", 1);
    shortWatch->write("x", 1);
    ASSERT_TRUE(runUntil([&] { return shortDelegate->finished(); }, 20s, "the 3-second watch"));
    EXPECT_EQ(shortDelegate->error, boost::asio::error::timed_out);
    EXPECT_FALSE(runUntil([&] { return longDelegate->finished(); }, 13s, "the 18-second watch"))
        << "the 18-second watch ended early";
    ASSERT_TRUE(runUntil([&] { return longDelegate->finished(); }, 30s, "the 18-second watch"));
    EXPECT_EQ(longDelegate->failed, 1);
    EXPECT_EQ(longDelegate->error, boost::asio::error::timed_out);
}

// A cancelled HTTPS loader sends the TLS close; a peer that never answers it still gets the
// connection closed within one watchdog period.
TEST_F(LoaderSilenceTest, TlsCloseIsBoundedWhenThePeerNeverAnswers) {
    QNTest::TempDir dir;
    const auto certificate = QNTest::makeCertificate(dir.path(), false);
    QNTest::PeerProcess peer({"/usr/bin/python3", QNTest::peerScript().string(), "tls-no-close-notify",
                              "--tls", certificate.cert.string(), certificate.key.string()});
    const std::string port = peer.readLine();
    ASSERT_FALSE(port.empty());
    load(delegate_, "https://127.0.0.1:" + port + "/");
    ASSERT_TRUE(runUntilFinished());
    ASSERT_EQ(delegate_->completed, 1) << delegate_->error.message();
    std::string line;
    EXPECT_TRUE(runUntil(
        [&] {
            if (line.empty()) line = peer.readLine(0ms);
            return line == "tcp-closed";
        },
        6s, "the peer to see the connection closed"));
}

}  // namespace
