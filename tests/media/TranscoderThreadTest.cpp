// The transcoder thread on a real I/O loop thread: key frames coded in four slices fed slice by
// slice give whole pictures, callbacks run on the loop thread, and its refusals and shutdown.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "QNLib/Codecs/Video/CodecFactory.h"
#include "QNLib/Codecs/Video/FfmpegH264Decoder.h"
#include "QNLib/Codecs/Video/TranscoderThread.h"
#include "QNLib/Codecs/Video/TurboJpegEncoder.h"
#include "tests/media/CodecTestSupport.h"
#include "tests/media/LoopThread.h"
#include "tests/support/TestSupport.h"

using namespace QNLib;
using namespace QNLib::Codecs::Video;
using namespace std::chrono_literals;

namespace {

constexpr double kMinPsnr = 40.0;

using QNTest::LoopThread;

class TranscoderThreadTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QNTest::TempDir>();
        clip_ = std::make_unique<QNTest::H264Clip>(
            QNTest::makeH264Clip(dir_->path(), "640x360", 3, 4, "yuv420p", 1));
    }
    static void TearDownTestSuite() {
        clip_.reset();
        dir_.reset();
    }

    std::shared_ptr<TranscoderThread> make(std::function<void()> onResult) {
        return std::make_shared<TranscoderThread>(loop_.io(), createVideoDecoder(clip_->mediaType),
                                                  createVideoEncoder(kEncoderJpeg), std::move(onResult));
    }

    static std::unique_ptr<QNTest::TempDir> dir_;
    static std::unique_ptr<QNTest::H264Clip> clip_;
    LoopThread loop_;
};
std::unique_ptr<QNTest::TempDir> TranscoderThreadTest::dir_;
std::unique_ptr<QNTest::H264Clip> TranscoderThreadTest::clip_;

// Each slice arrives as a key-frame sample of its own. The first two pictures are closed by the
// next picture's first slice, the last by the wait after its last slice (made longer here than
// any pause of a busy test machine between two slices).
TEST_F(TranscoderThreadTest, SlicesOfEachKeyFrameGiveOneWholePicture) {
    ASSERT_EQ(clip_->units.size(), 3u);
    std::vector<SampleItem> items;
    bool offLoop = false;
    std::shared_ptr<TranscoderThread> transcoder;
    transcoder = make([&] {
        loop_.update([&] {
            offLoop |= std::this_thread::get_id() != loop_.id();
            if (!transcoder) return;  // as the camera graph does: the owner may have dropped it
            while (auto item = transcoder->popSampleItem()) items.push_back(*item);
        });
    });
    transcoder->setQuality(0.4);
    transcoder->setSliceWait(1s);
    for (size_t picture = 0; picture < 3; ++picture) {
        for (const AutoVideoSample& slice : QNTest::samplesOf(*clip_, picture, 1.0 + picture))
            ASSERT_EQ(transcoder->addSample(slice), 0);
    }
    ASSERT_TRUE(loop_.waitUntil([&] { return items.size() >= 3; })) << "three pictures";
    EXPECT_FALSE(offLoop);
    ASSERT_EQ(items.size(), 3u);
    TurboJpegEncoder encoder;
    for (size_t i = 0; i < items.size(); ++i) {
        const SampleItem& item = items[i];
        ASSERT_TRUE(item.picture && item.jpeg);
        EXPECT_EQ(item.picture->getTime(), 1.0 + i);
        EXPECT_EQ(item.jpeg->getTime(), 1.0 + i);
        EXPECT_EQ(item.jpeg->getWidth(), 640);
        EXPECT_GE(QNTest::psnr(item.picture, clip_->rgb[i]), kMinPsnr) << "picture " << i;
        // Encoded at the quality set: the same bytes as our encoder at 0.4.
        AutoVideoSample expected;
        ASSERT_EQ(encoder.encode(item.picture, expected, 0.4), 0);
        EXPECT_EQ(item.jpeg->getSize(), expected->getSize());
    }
    loop_.update([&] { transcoder.reset(); });

    // What the joining mends: the first slice alone decodes to a picture far from the frame.
    FfmpegH264Decoder decoder;
    AutoVideoSample partial;
    ASSERT_EQ(decoder.decode(QNTest::samplesOf(*clip_, 0, 1.0).front(), partial), 0);
    EXPECT_LT(QNTest::psnr(partial, clip_->rgb[0]), kMinPsnr);
}

TEST_F(TranscoderThreadTest, RefusesWhatItCannotTranscode) {
    const auto slices = QNTest::samplesOf(*clip_, 0, 1.0);
    TranscoderThread withoutDecoder(loop_.io(), nullptr, createVideoEncoder(kEncoderJpeg), [] {});
    EXPECT_FALSE(withoutDecoder.isRunning());
    EXPECT_EQ(withoutDecoder.addSample(slices[0]), kTranscoderNotRunning);
    TranscoderThread withoutEncoder(loop_.io(), createVideoDecoder(clip_->mediaType), nullptr, [] {});
    EXPECT_EQ(withoutEncoder.addSample(slices[0]), kTranscoderNotRunning);

    auto transcoder = make([] {});
    const QNTest::Bytes pSlice{0x41, 0x9A, 0x00, 0x10};
    EXPECT_EQ(transcoder->addSample(createH264Sample(pSlice.data(), pSlice.size(), clip_->mediaType)),
              kTranscoderBadSample);
    EXPECT_EQ(transcoder->addSample(AutoVideoSample()), kTranscoderBadSample);
    EXPECT_EQ(transcoder->addSample(slices[1]), kTranscoderBadSample)
        << "a continuing slice without its picture";
    transcoder->stop();
    EXPECT_EQ(transcoder->addSample(slices[0]), kTranscoderStopping);
    EXPECT_FALSE(transcoder->popSampleItem());
}

// The owner may drop its transcoder inside the callback, on the loop thread, which then joins the
// worker; and a transcoder dropped with pictures still queued joins without decoding them.
TEST_F(TranscoderThreadTest, LastReleaseJoinsFromTheOwnersThread) {
    std::shared_ptr<TranscoderThread> transcoder;
    bool released = false;
    transcoder = make([&] {
        loop_.update([&] {
            transcoder.reset();
            released = true;
        });
    });
    loop_.update([&] {  // under the lock the callback takes before it drops the transcoder
        for (const AutoVideoSample& slice : QNTest::samplesOf(*clip_, 0, 1.0))
            EXPECT_EQ(transcoder->addSample(slice), 0);
    });
    ASSERT_TRUE(loop_.waitUntil([&] { return released; })) << "released in the callback";

    auto queued = make([] {});
    for (size_t round = 0; round < 4; ++round) {
        for (size_t picture = 0; picture < 3; ++picture) {
            for (const AutoVideoSample& slice : QNTest::samplesOf(*clip_, picture, double(picture)))
                EXPECT_EQ(queued->addSample(slice), 0);
        }
    }
    queued.reset();
}

}  // namespace
