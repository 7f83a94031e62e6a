// The polled-picture stream against python's http.server, lighttpd with mod_auth (Basic) and the
// scripted camera: pictures at the camera's pace, a refused login, a missing picture that
// appears, and a server that goes away and comes back.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QNLib/Network/InputStreams/JpegPollInputStream.h"
#include "tests/media/InputTestSupport.h"
#include "tests/media/StreamTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Network::InputStreams;
using namespace std::chrono_literals;
using QNTest::Bytes;

// Runs the polled stream against real servers and checks the order of the events it reports. The
// fixture keeps one picture both in memory and in the www folder, so that a test can compare what
// arrives with what was served. A test starts its server first, hands the port to setCamera() and
// then calls open(), which puts the short retry timing in place before start(). With it several
// failed attempts fit into a 10 s wait, while the 30 s shows up as the delay after a refused
// login.
const RetryTiming kQuick{100ms, 30000ms};

// python's http.server on a folder; port 0 takes any.
class HttpServer {
public:
    // The -u option keeps python from buffering its output, so the line with the port arrives at
    // once. Waiting for it also means that the server is already bound when the constructor
    // returns.
    HttpServer(const std::filesystem::path& folder, int port) {
        process_ = std::make_unique<QNTest::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                     "--directory", folder.string(), std::to_string(port)});
        const std::string line = process_->readLine(10s);  // "Serving HTTP on 127.0.0.1 port N (...) ..."
        const size_t at = line.find(" port ");
        // The number starts 6 characters on, past " port ", and stoi stops at the space after it:
        // " port 8123 (" gives 8123. Without such a line port_ stays 0 and the check below prints
        // what was read.
        if (at != std::string::npos) port_ = std::stoi(line.substr(at + 6));
        EXPECT_GT(port_, 0) << line;
    }
    int port() const { return port_; }

private:
    std::unique_ptr<QNTest::PeerProcess> process_;
    int port_ = 0;
};

class JpegPollInputStreamTest : public QNTest::StreamFixture {
protected:
    void SetUp() override {
        picture_ = QNTest::ffmpegJpeg(dir_.path(), "160x120", 4);
        std::filesystem::create_directories(dir_.path() / "www");
        QNTest::writeFile(dir_.path() / "www" / "snap.jpg", picture_);
    }
    void TearDown() override {
        if (stream_) stream_->close();
    }
    std::shared_ptr<JpegPollInputStream> open(const std::string& path) {
        InitStreamParams p = params(request(path, RequestMode::One));
        stream_ = std::dynamic_pointer_cast<JpegPollInputStream>(InputStreamFactory::createInputStream(p));
        EXPECT_TRUE(stream_);
        stream_->setTiming(kQuick);
        EXPECT_EQ(stream_->start(), 0);
        return stream_;
    }
    // Compares byte for byte. It is also true when there are no samples, so callers wait for some
    // first.
    bool allPictures() const {
        for (const auto& s : delegate_->samples)
            if (Bytes(s->getData(), s->getData() + s->getSize()) != picture_) return false;
        return true;
    }

    QNTest::TempDir dir_;
    Bytes picture_;
    std::shared_ptr<JpegPollInputStream> stream_;
};

TEST_F(JpegPollInputStreamTest, PollsAtTheCamerasFrameRate) {
    HttpServer server(dir_.path() / "www", 0);
    setCamera(server.port());
    camera_->setParam(FramesPerSecond, "20");
    const auto stream = open("/snap.jpg");
    // 20 pictures a second make 1000 / 20 = 50 ms.
    EXPECT_EQ(stream->pollInterval(), 50ms);
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 4; }, 10s, "four pictures"));
    EXPECT_EQ(delegate_->events.front(), "started");
    EXPECT_EQ(delegate_->count("started"), 1);
    EXPECT_TRUE(allPictures());
    for (size_t i = 1; i < delegate_->samples.size(); ++i)
        EXPECT_GE(delegate_->samples[i]->getTime(), delegate_->samples[i - 1]->getTime());
    camera_->removeParam(FramesPerSecond);
    // The setting is taken away while the stream runs, so the interval has to follow the camera's
    // current settings.
    EXPECT_EQ(stream->pollInterval(), JpegPollInputStream::kDefaultInterval);
}

TEST_F(JpegPollInputStreamTest, AMissingPictureIsOneLossUntilItAppears) {
    HttpServer server(dir_.path() / "www", 0);
    setCamera(server.port());
    const auto stream = open("/later.jpg");
    ASSERT_TRUE(runUntil([&] { return stream->attemptCount() >= 4; }, 10s, "failed polls"));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"lost"}));
    QNTest::writeFile(dir_.path() / "www" / "later.jpg", picture_);
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 2; }, 10s, "pictures"));
    // Only the first three are compared, as more pictures may follow. Two samples, the loss and
    // the start make at least four events, so the range is there.
    EXPECT_EQ(std::vector<std::string>(delegate_->events.begin(), delegate_->events.begin() + 3),
              (std::vector<std::string>{"lost", "started", "sample"}));
}

TEST_F(JpegPollInputStreamTest, AServerThatComesBackGivesOneLossAndMediaAgain) {
    auto server = std::make_unique<HttpServer>(dir_.path() / "www", 0);
    // Kept so that the second server can listen where the stream is still looking.
    const int port = server->port();
    setCamera(port);
    const auto stream = open("/snap.jpg");
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 2; }, 10s, "pictures"));
    server.reset();
    ASSERT_TRUE(runUntil([&] { return delegate_->count("lost") == 1; }, 10s, "the loss"));
    const uint64_t attempts = stream->attemptCount();
    // Three more failures after the loss give a repeated "lost" the chance to show up; the final
    // count must still be 1.
    ASSERT_TRUE(runUntil([&] { return stream->attemptCount() >= attempts + 3; }, 10s, "failed retries"));
    server = std::make_unique<HttpServer>(dir_.path() / "www", port);
    ASSERT_TRUE(runUntil([&] { return delegate_->count("started") == 2; }, 10s, "media again"));
    EXPECT_EQ(delegate_->count("lost"), 1);
    EXPECT_TRUE(allPictures());
}

TEST_F(JpegPollInputStreamTest, EachRequestIsExpandedAnew) {
    QNTest::writeFile(dir_.path() / "a.jpg", picture_);
    QNTest::MultipartServer server({"--pictures", (dir_.path() / "a.jpg").string()});
    setCamera(server.port());
    open("/picture?n={10100}");
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 3; }, 10s, "three pictures"));
    const std::vector<std::string> requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    // The set drops duplicates, so equal sizes mean that no two recorded requests were the same.
    EXPECT_EQ(std::set<std::string>(requests.begin(), requests.end()).size(), requests.size());
}

// lighttpd in the foreground on a socket handed over by socket activation, one picture behind
// Basic authentication.
class LighttpdPollTest : public JpegPollInputStreamTest {
protected:
    void SetUp() override {
        // Comes first because it makes picture_, which is written below.
        JpegPollInputStreamTest::SetUp();
        const auto root = dir_.path();
        std::filesystem::create_directories(root / "www" / "cam");
        QNTest::writeFile(root / "www" / "cam" / "snap.jpg", picture_);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // lighttpd starts.
        std::ofstream(root / "users") << "viewer:se cret\n";
        server_ = QNTest::startLighttpd(
            root, socket_,
            "mimetype.assign = (\".jpg\" => \"image/jpeg\")\n"
            "auth.backend = \"plain\"\n"
            "auth.backend.plain.userfile = \"" +
                (root / "users").string() + "\"\n" +
                "auth.require = (\"/cam/\" => (\"method\" => \"basic\", \"realm\" => \"cam\", \"require\" => "
                "\"valid-user\"))\n");
    }

    // Declared before server_, so it is destroyed after it.
    QNTest::ListeningSocket socket_;
    std::unique_ptr<QNTest::PeerProcess> server_;
};

TEST_F(LighttpdPollTest, BasicLoginGivesPicturesAndAWrongOneAccessDenied) {
    setCamera(socket_.port(), "viewer", "se cret");
    open("/cam/snap.jpg");
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 3; }, 10s, "pictures"));
    EXPECT_TRUE(allPictures());
    // Closed before the delegate and the login change, because open() replaces stream_ and
    // TearDown() closes only the last one.
    stream_->close();

    delegate_ = std::make_shared<QNTest::RecordingStreamDelegate>();
    setCamera(socket_.port(), "viewer", "wrong");
    const auto stream = open("/cam/snap.jpg");
    ASSERT_TRUE(runUntil([&] { return delegate_->count("denied 401") == 1; }, 10s, "the refusal"));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"denied 401"}));
    // A refused login waits the long 30 s, not the 100 ms of an ordinary failure.
    EXPECT_EQ(stream->pendingRetryDelay(), 30000ms);
}

}  // namespace
