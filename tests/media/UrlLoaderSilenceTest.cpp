// A camera that stops sending without closing: the loader's silence watchdog (four 3-second
// periods) ends the connection, which the stream reports lost; one that is never silent but never
// finishes: the exchange's deadline does. A program of its own, so that its waits run beside the
// other tests.
#include <gtest/gtest.h>

#include "QNLib/Network/InputStreams/RetryingInputStream.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/media/InputTestSupport.h"
#include "tests/media/StreamTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Network::InputStreams;
using namespace std::chrono_literals;

class UrlLoaderSilenceTest : public QNTest::StreamFixture {};

TEST_F(UrlLoaderSilenceTest, ASilentCameraIsReportedLostOnce) {
    QNTest::TempDir dir;
    QNTest::writeFile(dir.path() / "a.jpg", QNTest::ffmpegJpeg(dir.path(), "160x120"));
    QNTest::MultipartServer server(
        {"--parts", "1", "--then", "silence", "--pictures", (dir.path() / "a.jpg").string()});
    setCamera(server.port());
    const IInputStreamPtr stream =
        InputStreamFactory::createInputStream(params(request("/video", RequestMode::Stream)));
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil([&] { return delegate_->count("lost") > 0; }, 30s, "the watchdog"));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"started", "sample", "lost"}));
    EXPECT_TRUE(stream->isRunning());
    stream->close();
}

// A byte every half second inside a multipart part (mode 1) or inside a picture's body (mode 2):
// the deadline of the exchange ends it, the stream reports the loss once and connects again.
TEST_F(UrlLoaderSilenceTest, DrippingCamerasAreLostAndReconnected) {
    struct Case {
        const char* mode;
        int requestMode;
    };
    for (const Case& c : {Case{"drip-part", RequestMode::Stream}, Case{"drip-body", RequestMode::One}}) {
        SCOPED_TRACE(c.mode);
        QNTest::HostilePeer peer(c.mode, {"--interval", "0.5"});
        delegate_ = std::make_shared<QNTest::RecordingStreamDelegate>();
        setCamera(peer.port());
        const auto stream = std::dynamic_pointer_cast<RetryingInputStream>(
            InputStreamFactory::createInputStream(params(request("/video", c.requestMode))));
        ASSERT_TRUE(stream);
        stream->setTiming({100ms, 30000ms});
        QNLib::Network::Client::ExchangeDeadlines deadlines;
        deadlines.headerBlock = 2s;
        deadlines.wholeReply = 2s;
        deadlines.streamProgress = 2s;
        stream->setDeadlines(deadlines);
        ASSERT_EQ(stream->start(), 0);
        ASSERT_TRUE(runUntil([&] { return delegate_->count("lost") > 0; }, 30s, "the deadline"));
        EXPECT_EQ(delegate_->events, (std::vector<std::string>{"lost"}));
        EXPECT_TRUE(runUntil([&] { return peer.countLines("REQUEST ") >= 2; }, 20s, "the new connection"));
        EXPECT_TRUE(stream->isRunning());
        stream->close();
    }
}

}  // namespace
