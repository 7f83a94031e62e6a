// Progressive JPEG bombs from a camera's MJPEG stream (tests/support/hostile_peer.py): pictures
// of a few kilobytes whose hundreds of scans each cover a frame of millions of pixels. The
// decoder refuses each before decoding it, by their pixels times scans, and says so once; a
// camera's own progressive picture still decodes.
#include <gtest/gtest.h>

#include "QNLib/Codecs/Video/IDecoder.h"
#include "QNLib/Codecs/Video/JpegPictureSearch.h"
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/media/InputTestSupport.h"
#include "tests/media/StreamTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib;
using namespace QNLib::Network::InputStreams;
using Codecs::Video::TurboJpegDecoder;
using namespace std::chrono_literals;

class JpegBombTest : public QNTest::StreamFixture {};

TEST_F(JpegBombTest, BombsFromTheStreamAreRefusedBeforeDecoding) {
    // 2048 x 2048 pixels times 300 scans: 1.26e9, past the default budget.
    QNTest::HostilePeer peer("jpeg-bombs",
                             {"--width", "2048", "--height", "2048", "--scans", "300", "--interval", "0.05"});
    setCamera(peer.port());
    const IInputStreamPtr stream =
        InputStreamFactory::createInputStream(params(request("/video", RequestMode::Stream)));
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 3; }, 30s, "three pictures"));
    stream->close();

    QNTest::LogCapture log;
    TurboJpegDecoder decoder;
    for (const AutoVideoSample& sample : delegate_->samples) {
        EXPECT_EQ(Codecs::Video::Jpeg::progressiveScanCount(sample->getData(),
                                                            static_cast<size_t>(sample->getSize())),
                  300);
        AutoVideoSample picture;
        EXPECT_EQ(decoder.decode(sample, picture), Codecs::Video::kDecodeBadSize);
        EXPECT_FALSE(picture);
    }
    EXPECT_EQ(log.count("progressive JPEG picture past the decoding budget"), 1u);

    // The budget is a setting: one above the bomb's cost lets it through (TurboJPEG's own limit of
    // scans is not reached).
    TurboJpegDecoder lenient(2048ULL * 2048 * 300);
    AutoVideoSample picture;
    EXPECT_NE(lenient.decode(delegate_->samples[0], picture), Codecs::Video::kDecodeBadSize);
}

TEST_F(JpegBombTest, ACamerasProgressivePictureDecodes) {
    QNTest::TempDir dir;
    QNTest::writeFile(dir.path() / "baseline.jpg", QNTest::ffmpegJpeg(dir.path(), "1920x1080"));
    ASSERT_TRUE(QNTest::run("jpegtran -progressive -outfile '" + (dir.path() / "progressive.jpg").string() +
                            "' '" + (dir.path() / "baseline.jpg").string() + "'"));
    const auto bytes = QNTest::readBytes(dir.path() / "progressive.jpg");
    const int scans = Codecs::Video::Jpeg::progressiveScanCount(bytes.data(), bytes.size());
    EXPECT_GE(scans, 2);
    const auto baseline = QNTest::ffmpegJpeg(dir.path(), "64x48");
    EXPECT_EQ(Codecs::Video::Jpeg::progressiveScanCount(baseline.data(), baseline.size()), 0)
        << "a baseline picture has no progressive scans";
    TurboJpegDecoder decoder;
    AutoVideoSample picture;
    ASSERT_EQ(decoder.decodeScaled(bytes.data(), bytes.size(), 1, stRGB24, 0.0, picture), 0);
    EXPECT_EQ(picture->getWidth(), 1920);
}

}  // namespace
