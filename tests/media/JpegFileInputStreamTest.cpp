// The JPEG-file stream: a good file read again and again, and the files it must refuse with a
// log line (missing, empty, a folder, too large, no complete picture), each one loss until the
// file is fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "QNLib/Network/InputStreams/JpegFileInputStream.h"
#include "tests/media/InputTestSupport.h"
#include "tests/media/StreamTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Network::InputStreams;
using namespace std::chrono_literals;
using QNTest::Bytes;

// Writes a picture or a defect to a file in a temporary folder, opens a stream on it and pumps
// runUntil until the recording delegate or the attempt counter shows the awaited state. The tests
// compare the delegate's whole event list, so an extra loss or start fails them as surely as a
// missing one. open() goes through the factory, sets the short retry timing before start() and
// keeps the stream in stream_, where TearDown() finds it even after a failed assertion.
class JpegFileInputStreamTest : public QNTest::StreamFixture {
protected:
    void SetUp() override { picture_ = QNTest::ffmpegJpeg(dir_.path(), "160x120", 2); }
    void TearDown() override {
        if (stream_) stream_->close();
    }
    std::shared_ptr<JpegFileInputStream> open(const std::string& url) {
        HttpApiRequest r;
        r.url = url;
        r.mode = RequestMode::JpegFile;
        stream_ =
            std::dynamic_pointer_cast<JpegFileInputStream>(InputStreamFactory::createInputStream(params(r)));
        EXPECT_TRUE(stream_);
        stream_->setTiming({50ms, 30000ms});
        EXPECT_EQ(stream_->start(), 0);
        return stream_;
    }

    QNTest::TempDir dir_;
    Bytes picture_;
    std::shared_ptr<JpegFileInputStream> stream_;
};

TEST_F(JpegFileInputStreamTest, AGoodFileGivesAPictureEverySecond) {
    QNTest::writeFile(dir_.path() / "cam.jpg", picture_);
    camera_->setParam(Name, "cam");
    const auto stream = open("file://" + dir_.path().string() + "/{2}.jpg");
    EXPECT_EQ(stream->path(), (dir_.path() / "cam.jpg").string());
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 2; }, 5s, "two pictures"));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"started", "sample", "sample"}));
    for (const auto& s : delegate_->samples) {
        EXPECT_EQ(Bytes(s->getData(), s->getData() + s->getSize()), picture_);
        EXPECT_GT(s->getTime(), 0.0);
    }
}

TEST_F(JpegFileInputStreamTest, FilesThatAreNoPictureAreOneLossUntilFixed) {
    const auto file = dir_.path() / "cam.jpg";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"missing", [&] { std::filesystem::remove_all(file); }},
        {"empty", [&] { QNTest::writeFile(file, {}); }},
        {"a folder", [&] { std::filesystem::create_directory(file); }},
        {"larger than 16 MiB",
         [&] {
             std::ofstream(file, std::ios::binary)
                 .write(reinterpret_cast<const char*>(picture_.data()),
                        static_cast<std::streamsize>(picture_.size()));
             // Growing the file leaves the complete picture at its front and fills the rest with
             // zeros, so what is wrong with it is its size, one byte past the limit.
             std::filesystem::resize_file(file, JpegFileInputStream::kMaxFileBytes + 1);
         }},
        {"no complete picture",
         [&] { QNTest::writeFile(file, Bytes(picture_.begin(), picture_.end() - 10)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate_ = std::make_shared<QNTest::RecordingStreamDelegate>();
        std::filesystem::remove_all(file);
        c.make();
        const auto stream = open(file.string());
        // Three attempts with a single "lost" show that repeated failures are not reported again.
        ASSERT_TRUE(runUntil([&] { return stream->attemptCount() >= 3; }, 5s, "retries"));
        EXPECT_EQ(delegate_->events, (std::vector<std::string>{"lost"}));
        // The folder case leaves a directory under this name, which has to go before a file can be
        // written there.
        std::filesystem::remove_all(file);
        QNTest::writeFile(file, picture_);
        ASSERT_TRUE(runUntil([&] { return !delegate_->samples.empty(); }, 5s, "the fixed file"));
        EXPECT_EQ(delegate_->events, (std::vector<std::string>{"lost", "started", "sample"}));
        stream->close();
    }
}

}  // namespace
