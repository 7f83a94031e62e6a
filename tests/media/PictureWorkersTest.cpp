// The picture workers: key frames of ffmpeg-made clips decoded and turned into JPEGs and gray
// analysis pictures straight from their planes (checked against ffmpeg's and djpeg's decoding, in
// limited and full range), key frames with a slice missing refused, and the queues' order, their
// tool sets and shutdown on a real I/O loop.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "QNLib/Codecs/Video/IDecoder.h"
#include "QNLib/Codecs/Video/JpegThumbnail.h"
#include "QNLib/Codecs/Video/PictureWorkers.h"
#include "QNLib/Codecs/Video/TurboJpegEncoder.h"
#include "tests/media/CodecTestSupport.h"
#include "tests/media/LoopThread.h"
#include "tests/support/TestSupport.h"

using namespace QNLib;
using namespace QNLib::Codecs::Video;
using namespace std::chrono_literals;

namespace {

// The luma of packed RGB24 (BT.601, full range), averaged.
double meanLuma(const uint8_t* rgb, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        sum += 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
    return sum / static_cast<double>(pixels);
}

double mean(const AutoVideoSample& gray) {
    double sum = 0;
    for (int i = 0; i < gray->getSize(); ++i) sum += gray->getData()[i];
    return sum / gray->getSize();
}

// RGB24 of width x height averaged over blocks of factor x factor.
QNTest::Bytes shrink(const QNTest::Bytes& rgb, int width, int height, int factor) {
    const int w = width / factor, h = height / factor;
    QNTest::Bytes out(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum +=
                            rgb[((static_cast<size_t>(y) * factor + dy) * width + x * factor + dx) * 3 + c];
                out[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(sum / (factor * factor));
            }
    return out;
}

class PictureToolsTest : public testing::TestWithParam<const char*> {
protected:
    QNTest::TempDir dir_;
};

// Limited range (what cameras mostly send) and the JPEG range, each beside the road through RGB
// the pictures took before (the decoded picture as RGB24 encoded whole, and the thumbnail of that
// JPEG at the JPEG scale): as close to ffmpeg's picture, within a decibel. A range read wrongly
// shows as several decibels less and a mean luma off by several levels.
TEST_P(PictureToolsTest, PicturesComeStraightFromThePlanes) {
    const QNTest::H264Clip clip = QNTest::makeH264Clip(dir_.path(), "640x360", 1, 4, GetParam(), 1);
    ASSERT_FALSE(HasFailure());
    PictureTools tools;
    ASSERT_EQ(tools.decodeKeyFrame(QNTest::samplesOf(clip, 0, 5.0)), 0);
    EXPECT_EQ(tools.width(), 640);
    EXPECT_EQ(tools.height(), 360);
    AutoVideoSample viaRgb;
    TurboJpegEncoder encoder;
    ASSERT_EQ(encoder.encode(VideoSample::create(stRGB24, 640, 360, clip.rgb[0]), viaRgb, 0.9), 0);

    struct Case {
        int width, height;
        int factor;  // of the reference; 0: only the shape is checked
    };
    for (const Case& c : {Case{0, 0, 1}, Case{160, 90, 4}, Case{321, 181, 0}}) {
        const int w = c.width ? c.width : 640, h = c.height ? c.height : 360;
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        SCOPED_TRACE(size);
        AutoVideoSample jpeg;
        ASSERT_EQ(tools.jpeg(c.width, c.height, 0.9, 5.0, jpeg), 0);
        ASSERT_EQ(jpeg->sampleType(), stJPEG);
        EXPECT_EQ(jpeg->getTime(), 5.0);
        EXPECT_EQ(jpeg->getWidth(), w);
        const auto file = dir_.path() / ("ours-" + size + ".jpg");
        QNTest::writeBytes(file, jpeg->getData(), static_cast<size_t>(jpeg->getSize()));
        EXPECT_EQ(QNTest::ffprobePicture(file), size + " yuvj420p");
        if (c.factor == 0) continue;
        AutoVideoSample before = viaRgb;
        if (c.factor != 1) {
            ASSERT_EQ(createJpegThumbnail(viaRgb, before, w, h, 0.9), 0);
        }
        const auto beforeFile = dir_.path() / ("before-" + size + ".jpg");
        QNTest::writeBytes(beforeFile, before->getData(), static_cast<size_t>(before->getSize()));
        const QNTest::Bytes reference = shrink(clip.rgb[0], 640, 360, c.factor);
        const QNTest::Bytes mine = QNTest::djpegRgb24(file, w, h);
        const QNTest::Bytes theirs = QNTest::djpegRgb24(beforeFile, w, h);
        ASSERT_EQ(mine.size(), reference.size());
        ASSERT_EQ(theirs.size(), reference.size());
        const double db = QNTest::psnr(mine.data(), reference.data(), reference.size());
        const double rgbDb = QNTest::psnr(theirs.data(), reference.data(), reference.size());
        std::printf("%s, %s: PSNR %.1f dB against ffmpeg's picture; through RGB %.1f dB\n", GetParam(),
                    size.c_str(), db, rgbDb);
        EXPECT_GT(db, rgbDb - 1.0);
    }

    AutoVideoSample gray;
    ASSERT_EQ(tools.gray(160, 90, 5.0, gray), 0);
    ASSERT_EQ(gray->sampleType(), stGray);
    ASSERT_EQ(gray->getSize(), 160 * 90);
    EXPECT_NEAR(mean(gray), meanLuma(clip.rgb[0].data(), 640 * 360), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Ranges, PictureToolsTest, testing::Values("yuv420p", "yuvj420p"));

// A key frame short of a slice, at its end or its start, is never used; the whole one is, also
// after them.
TEST(PictureToolsSlicesTest, KeyFrameMissingASliceIsRefused) {
    QNTest::TempDir dir;
    const QNTest::H264Clip clip = QNTest::makeH264Clip(dir.path(), "640x360", 1, 4, "yuv420p", 1);
    ASSERT_FALSE(HasFailure());
    const std::vector<AutoVideoSample> whole = QNTest::samplesOf(clip, 0, 1.0);
    ASSERT_EQ(whole.size(), 4u);
    PictureTools tools;
    const std::vector<AutoVideoSample> withoutLast(whole.begin(), whole.end() - 1);
    const std::vector<AutoVideoSample> withoutFirst(whole.begin() + 1, whole.end());
    for (PictureTools::Use use : {PictureTools::Use::Picture, PictureTools::Use::Analysis}) {
        SCOPED_TRACE(use == PictureTools::Use::Picture ? "picture" : "analysis");
        EXPECT_EQ(tools.decodeKeyFrame(withoutLast, use), kDecodeFailed);
        EXPECT_EQ(tools.decodeKeyFrame(withoutFirst, use), kDecodeFailed);
        EXPECT_EQ(tools.decodeKeyFrame(whole, use), 0);
        // Without the deblocking filter the analysis picture is the same but for a level or so.
        AutoVideoSample gray;
        EXPECT_EQ(tools.gray(160, 90, 1.0, gray), 0);
        EXPECT_NEAR(mean(gray), meanLuma(clip.rgb[0].data(), 640 * 360), 2.0);
    }
}

using QNTest::LoopThread;

// Three cameras' jobs at once: each camera's results come back on the loop in the order of its
// jobs, never two of one camera at a time, the jobs on the workers' threads, with no more tool
// sets than threads.
TEST(PictureWorkersTest, EachQueueKeepsItsOrderOnTheLoop) {
    constexpr unsigned kThreads = 3;
    constexpr int kQueues = 3, kJobs = 40;
    PictureWorkers workers(kThreads);
    LoopThread loop;
    std::map<int, std::vector<int>> results;
    std::set<std::thread::id> jobThreads;
    bool offLoop = false;
    std::atomic<bool> overlapped{false};
    int done = 0;
    std::atomic<int> running[kQueues] = {};
    std::vector<std::shared_ptr<PictureWorkers::Queue>> queues;
    for (int q = 0; q < kQueues; ++q) queues.push_back(workers.makeQueue(loop.io()));
    for (int j = 0; j < kJobs; ++j) {
        for (int q = 0; q < kQueues; ++q) {
            ASSERT_TRUE(workers.post(queues[q], [&, q, j](PictureTools&) -> std::function<void()> {
                if (running[q]++ > 0) overlapped = true;
                loop.update([&] { jobThreads.insert(std::this_thread::get_id()); });
                std::this_thread::yield();
                --running[q];
                return [&, q, j] {
                    loop.update([&] {
                        offLoop |= std::this_thread::get_id() != loop.id();
                        results[q].push_back(j);
                        ++done;
                    });
                };
            }));
        }
    }
    ASSERT_TRUE(loop.waitUntil([&] { return done == kQueues * kJobs; }));
    loop.update([&] {
        EXPECT_FALSE(offLoop);
        EXPECT_FALSE(overlapped);
        EXPECT_FALSE(jobThreads.count(loop.id()));
        EXPECT_LE(jobThreads.size(), kThreads);
        for (int q = 0; q < kQueues; ++q) {
            ASSERT_EQ(results[q].size(), static_cast<size_t>(kJobs));
            for (int j = 0; j < kJobs; ++j) EXPECT_EQ(results[q][j], j) << "queue " << q;
        }
    });
    EXPECT_GE(workers.toolSets(), 1u);
    EXPECT_LE(workers.toolSets(), kThreads);
}

// Workers closing with jobs queued: the job under way finishes and its result is posted, the
// others are dropped with what they hold.
TEST(PictureWorkersTest, ClosingDropsQueuedJobs) {
    auto loop = std::make_shared<boost::asio::io_context>();
    auto held = std::make_shared<int>(0);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false;
    int ran = 0;
    std::thread releaser;
    {
        PictureWorkers workers(1);
        auto queue = workers.makeQueue(loop);
        ASSERT_TRUE(workers.post(queue, [&](PictureTools&) -> std::function<void()> {
            std::unique_lock<std::mutex> lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            return [&ran] { ran += 100; };
        }));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(workers.post(
                queue, [&ran, held](PictureTools&) -> std::function<void()> { return [&ran] { ++ran; }; }));
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return started; }));
        }
        EXPECT_EQ(held.use_count(), 6);
        // The first job ends while the workers close (or just before: then some others run).
        releaser = std::thread([&] {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
            changed.notify_all();
        });
    }
    releaser.join();
    EXPECT_EQ(held.use_count(), 1);
    loop->run();
    EXPECT_GE(ran, 100);  // the first job's result
    EXPECT_LE(ran, 105);
}

}  // namespace
