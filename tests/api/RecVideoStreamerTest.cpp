// Playbacks of segments recorded by the output stream (ffmpeg-made H.264 with µ-law blocks, a
// 20 s and a 40 s gap), paced by the handler on the test's loop: H.264 parts that ffmpeg decodes,
// JPEG pictures made from the key frames, the end at changed parameter sets, and files that are
// damaged or removed while a playback runs.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "QNLib/HttpServer/CRUD/RecVideoPullCRUD.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/api/ScriptedPlayback.h"
#include "tests/storage/SegmentTestFixture.h"
#include "tests/support/LoopDriver.h"

using namespace SegmentTest;
using namespace std::chrono_literals;
using QNTest::Playback::QueueConnection;

namespace {

constexpr double kSegmentStarts[] = {0.0, 24.0, 68.0};
constexpr int kPictures = 100;  // 4 s at 25 a second, a key frame every 25

class RecVideoStreamerTest : public SegmentOutputTest {
protected:
    // Three segments; with other, the second one has other parameter sets.
    void record(bool other = false) {
        std::vector<uint8_t> block(160, 0x7F);
        {
            auto out = makeStream(SegmentRules());
            for (int file = 0; file < 3; ++file) {
                const QtTest::H264Stream& s = stream(other && file == 1);
                for (size_t u = 0; u < s.units.size(); ++u) {
                    const int k = s.pictureOfUnit[u];
                    const double t = kBase + kSegmentStarts[file] + 0.04 * k;
                    AutoVideoSample unit =
                        createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
                    unit->setTime(t);
                    out->addSample(unit, false);
                    if (u + 1 < s.units.size() && s.pictureOfUnit[u + 1] == k) continue;
                    AutoVideoSample audio = createAudioSample(block.data(), block.size());
                    audio->setTime(t + 0.02);
                    out->addSample(audio, false);
                }
            }
        }
        drain();
        files_ = rows();
        ASSERT_EQ(files_.size(), 3u);
    }

    // A playback on the handler over the test's loop; its connection.
    std::shared_ptr<QueueConnection> play(const std::string& query) {
        HttpServer::Request request;
        request.url = "/qnnvr/video/rec/video/7?" + query;
        request.queryParams = HttpServer::Request::parseQueryString(query);
        auto connection = std::make_shared<QueueConnection>();
        crud_->get(request, std::make_shared<HttpServer::Responder>(connection), std::to_string(kChannel));
        return connection;
    }
    // Runs the loop until no playback is left; during is called on every turn.
    void finish(const std::function<void()>& during = [] {}) {
        EXPECT_TRUE(QNTest::runUntil(
            *loop_,
            [&] {
                during();
                return crud_->playbacks().empty();
            },
            300s, "playback end"));
    }
    static std::string at(double seconds) { return Util::ReftimeTo3339Z(kBase + seconds); }
    // Video units (the parameter sets ride in the stream head) and audio blocks of file's
    // pictures [from, kPictures).
    size_t samplesFrom(int from) {
        const QtTest::H264Stream& s = stream();
        size_t n = 0;
        for (size_t u = 0; u < s.units.size(); ++u) {
            const int type = s.units[u][0] & 0x1F;
            if (s.pictureOfUnit[u] >= from && type != 7 && type != 8) ++n;
        }
        return n + static_cast<size_t>(kPictures - from);
    }

    QNLib::ServiceThreadScope serviceThread_;
    std::vector<DB::FileRecord> files_;
    std::unique_ptr<HttpServer::RecVideoPullCRUD> crud_ = [this] {
        HttpServer::Streamers::PullStreamSettings settings;
        settings.io = loop_;
        return std::make_unique<HttpServer::RecVideoPullCRUD>(nullptr, HttpServer::loopPacingTimers(loop_),
                                                              HttpServer::wallClockSeconds, settings);
    }();
};

// h264=1: the H.264 head, then every unit and audio block from the key frame at or before the
// start to the end of the recordings but the last, across the gaps, in order; the units with the
// head's parameter sets decode without a message.
TEST_F(RecVideoStreamerTest, H264PartsDecode) {
    record();
    auto connection = play("start=" + at(1.5) + "&h264=1&speed=20");
    finish();
    ASSERT_TRUE(connection->closed);
    const std::vector<std::string> kinds = connection->kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds[0], "header");
    EXPECT_EQ(kinds.size() - 1, samplesFrom(25) + 2 * samplesFrom(0) - 1);
    const std::vector<double> times = connection->parts();
    EXPECT_NEAR(times.front(), kBase + 1.0, 0.0011);
    for (size_t i = 1; i < times.size(); ++i) ASSERT_GE(times[i], times[i - 1] - 0.021) << i;
    const QtTest::H264Stream& s = stream();
    std::string annexB;
    for (const std::vector<uint8_t>& ps : {s.mediaType->getH264()->sprop1, s.mediaType->getH264()->sprop2})
        annexB += std::string("\0\0\0\1", 4) + std::string(ps.begin(), ps.end());
    for (size_t i = 0;; ++i) {
        const std::string unit = connection->payload("h264", i);
        if (unit.empty()) break;
        annexB += std::string("\0\0\0\1", 4) + unit;
    }
    const fs::path file = dir_.path() / "played.h264";
    QNTest::writeText(file, annexB);
    EXPECT_EQ(
        QNTest::commandOutput("ffmpeg -nostdin -v error -f h264 -i " + file.string() + " -f null - 2>&1"),
        "");
    const std::string frames = QNTest::commandOutput(
        "ffprobe -v quiet -count_frames -show_entries stream=nb_read_frames -of csv=p=0 -f h264 " +
        file.string());
    EXPECT_EQ(std::atoi(frames.c_str()), 75 + 100 + 100) << frames;
}

// Without h264: one JPEG picture per key frame, in order, each a 320 x 240 picture ffprobe reads.
// The recordings' end closes the playback at once, so the last pictures may still be on the
// transcoder then: what arrives is the key frames from the start on, in order, none skipped.
TEST_F(RecVideoStreamerTest, JpegPicturesOfTheKeyFrames) {
    record();
    auto connection = play("start=" + at(1.5) + "&speed=20");
    finish();
    ASSERT_TRUE(connection->closed);
    std::vector<double> keyFrames;
    for (double start : kSegmentStarts)
        for (int k = 0; k < kPictures; k += 25)
            if (start + 0.04 * k >= 1.0) keyFrames.push_back(kBase + start + 0.04 * k);
    const std::vector<double> times = connection->parts();
    for (const std::string& kind : connection->kinds()) EXPECT_EQ(kind, "jpeg");
    ASSERT_GE(times.size(), 2u);
    ASSERT_LE(times.size(), keyFrames.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], keyFrames[i], 0.0011) << i;
    const fs::path picture = dir_.path() / "picture.jpg";
    QNTest::writeText(picture, connection->payload("jpeg", 1));
    EXPECT_EQ(
        QNTest::commandOutput("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                              picture.string()),
        "mjpeg,320,240");
}

// Pictures made from key frames keep the recording's pace: the second of recording between two
// key frames takes a second over the speed, not the half second a gap between samples plays as.
// The clock and the timer are the test's; the transcoder works in real time meanwhile, so the
// gaps are checked from below only.
TEST_F(RecVideoStreamerTest, JpegPicturesKeepTheRecordingPace) {
    record();
    QNTest::Playback::FakeClock clock;
    QNTest::Playback::FakeTimers timers;
    HttpServer::Streamers::PullStreamSettings settings;
    settings.io = loop_;
    crud_ = std::make_unique<HttpServer::RecVideoPullCRUD>(
        nullptr, timers.factory(), [&] { return clock.now(); }, settings);
    const double started = clock.now();
    auto connection = play("start=" + at(0.5) + "&speed=4");
    std::vector<std::pair<double, double>> sent;  // clock, picture time
    for (int tick = 0; timers.pending(); ++tick) {
        ASSERT_LT(tick, 100000);
        std::this_thread::sleep_for(1ms);
        timers.fire(clock);
        const std::vector<double> times = connection->parts();
        for (size_t p = sent.size(); p < times.size(); ++p) sent.emplace_back(clock.now(), times[p]);
    }
    // A picture goes out at its due time or later (a late one is followed by an earlier one):
    // the due times of the first file's pictures, from the start, are their recording times over
    // the speed.
    ASSERT_GE(sent.size(), 3u);
    size_t checked = 0;
    for (size_t i = 1; i < sent.size() && sent[i].second < kBase + kSegmentStarts[1]; ++i, ++checked)
        EXPECT_GE(sent[i].first - started, (sent[i].second - sent[0].second) / 4) << i;
    EXPECT_GE(checked, 2u);
}

// The second segment has other parameter sets: the playback ends before it, its last sample
// (the first segment's audio block) not sent.
TEST_F(RecVideoStreamerTest, ChangedParameterSetsEndThePlayback) {
    record(true);
    auto connection = play("start=" + at(3.0) + "&h264=1&speed=20");
    finish();
    ASSERT_TRUE(connection->closed);
    const std::vector<double> times = connection->parts();
    ASSERT_FALSE(times.empty());
    EXPECT_LT(times.back(), kBase + kSegmentStarts[1]);
    EXPECT_EQ(times.size(), samplesFrom(75) - 1);
}

// Files damaged before the playback, or removed while it runs, are passed over: the other files
// play and the playback ends at the recordings' end.
enum Damage { Garbage, Truncated, RemovedDuring };
std::string damageName(Damage damage) {
    return damage == Garbage ? "Garbage" : damage == Truncated ? "Truncated" : "RemovedDuring";
}

class RecVideoDamageTest : public RecVideoStreamerTest, public testing::WithParamInterface<Damage> {};

TEST_P(RecVideoDamageTest, DamagedAndRemovedFilesArePassedOver) {
    const Damage damage = GetParam();
    record();
    const std::string middle = files_[1].path;
    if (damage == Garbage) QNTest::writeText(middle, std::string(5000, 'x'));
    if (damage == Truncated) fs::resize_file(middle, fs::file_size(middle) / 2);
    auto connection = play("start=" + at(3.0) + "&h264=1&speed=20");
    finish([&] {
        if (damage == RemovedDuring && !connection->parts().empty() && fs::exists(middle)) fs::remove(middle);
    });
    ASSERT_TRUE(connection->closed);
    const std::vector<double> times = connection->parts();
    ASSERT_FALSE(times.empty());
    for (double t : times)
        EXPECT_FALSE(t >= kBase + kSegmentStarts[1] && t < kBase + kSegmentStarts[2]) << t - kBase;
    EXPECT_EQ(times.size(), samplesFrom(75) + samplesFrom(0) - 1);
}

INSTANTIATE_TEST_SUITE_P(Files, RecVideoDamageTest, testing::Values(Garbage, Truncated, RemovedDuring),
                         [](const testing::TestParamInfo<Damage>& info) { return damageName(info.param); });

}  // namespace
