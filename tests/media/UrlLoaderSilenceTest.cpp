// A camera that stops sending without closing: the loader's silence watchdog (four 3-second
// periods) ends the connection, which the stream reports lost. A program of its own, so that its
// wait runs beside the other tests.
#include <gtest/gtest.h>

#include "QNLib/Network/InputStreams/RetryingInputStream.h"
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

}  // namespace
