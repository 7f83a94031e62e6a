// Recording real RTSP servers end to end, through the camera input streams and the output stream
// into files that ffprobe and ffmpeg read: VLC's server (UDP only, GET_PARAMETER keep-alive, a
// session that ends 60 s after its last request) playing a five-minute file, which must come out
// as one run of back-to-back segments; a camera simulator killed and started again thirty times,
// each outage costing at most 3 s beyond the time it was down, with either engine; and the
// default engine's sound from a camera with G.711 audio.
#include <algorithm>
#include <future>
#include <map>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;
namespace IS = QNLib::Network::InputStreams;
using namespace std::chrono_literals;

namespace {

constexpr int kUdp = 1;
constexpr int kTcp = 2;
constexpr double kPicture = 0.04;  // the servers' 25 pictures a second

// A slice whose first_mb_in_slice is 0 (ue(v) of 0 is a single 1 bit) begins a picture.
bool beginsPicture(const AutoVideoSample& s) {
    if (s->sampleType() != stH264 || s->getSize() < 2) return false;
    const int type = s->getData()[0] & 0x1f;
    return (type == 1 || type == 5) && (s->getData()[1] & 0x80) != 0;
}

// Hands the camera's samples to the output stream, as the scheduled output stream does, and
// counts pictures.
class Recorder : public IS::IInputStreamDelegate {
public:
    explicit Recorder(QuickTimeFileOutputStream& out) : out_(out) {}
    void inputStreamOnSample(const IS::IInputStreamPtr&, const AutoVideoSample& sample) override {
        out_.addSample(sample, false);
        out_.checkTimeout(sample->getTime());
        pictures += beginsPicture(sample) ? 1 : 0;
        audio += sample->sampleType() == stAudio ? 1 : 0;
    }
    void inputStreamConnectionLost(const IS::IInputStreamPtr&) override { ++lost; }
    void inputStreamAccessDenied(const IS::IInputStreamPtr&, int) override {}
    void inputStreamMediaStarted(const IS::IInputStreamPtr&, const AutoVideoSample&) override { ++started; }
    size_t pictures = 0, audio = 0;
    int lost = 0, started = 0;

private:
    QuickTimeFileOutputStream& out_;
};

class RtspRecordingTest : public SegmentOutputTest {
protected:
    void SetUp() override {
        SegmentOutputTest::SetUp();
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(loop_);
    }
    void TearDown() override {
        IS::FfmpegInputStream::stopAllReaders();
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(
            std::make_shared<boost::asio::io_context>());
        SegmentOutputTest::TearDown();
    }

    IS::IInputStreamPtr open(bool ffmpeg, const std::string& url, int transport,
                             IS::IInputStreamDelegatePtr delegate, bool audio = false) {
        IS::InitStreamParams params;
        params.delegate = std::move(delegate);
        params.camera = Container::create();
        params.ioService = loop_;
        IS::RtspStreamSettings settings;
        settings.url = url;
        settings.transport = transport;
        settings.ioService = loop_;
        settings.audio = audio;
        IS::IInputStreamPtr stream;
        if (ffmpeg) {
            stream = std::make_shared<IS::FfmpegInputStream>(params, settings);
        } else {
            stream = std::make_shared<IS::RtspInputStream>(params, settings);
        }
        EXPECT_EQ(stream->start(), 0);
        return stream;
    }

    testing::AssertionResult runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      const std::string& what) {
        return QNTest::runUntil(*loop_, done, timeout, what);
    }

    // The time of every picture in the files, in order (seconds since 2001).
    static std::vector<double> pictureTimes(const std::vector<DB::FileRecord>& files) {
        std::vector<double> times;
        for (const DB::FileRecord& row : files) {
            const QtTest::Probe p = QtTest::probe(row.path);
            bool first = true;
            double firstDts = 0;
            for (const auto& packet : p.packets) {
                if (packet.stream != 0) continue;
                if (first) firstDts = packet.dtsTime;
                first = false;
                times.push_back(startOf(row) + packet.dtsTime - firstDts);
            }
        }
        std::sort(times.begin(), times.end());
        return times;
    }
};

// VLC lists GET_PARAMETER and answers SET_PARAMETER with 501 and a closed connection; its session
// ends 60 s after the last request. The whole file is recorded without a gap.
TEST_F(RtspRecordingTest, VlcServedFileIsRecordedAsOneGaplessRun) {
    constexpr int kSeconds = 300;
    const fs::path file = dir_.path() / "five-minutes.mp4";
    ASSERT_EQ(QtTest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t " +
                          std::to_string(kSeconds) +
                          " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p '" + file.string() + "'"),
              0);
    fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::add);
    QNTest::VlcRtspServer vlc(file);
    ASSERT_TRUE(vlc.started());
    auto out = makeStream(SegmentRules{});
    auto recorder = std::make_shared<Recorder>(*out);
    // Configured TCP: VLC answers 461 and the client swaps to UDP.
    auto input = open(false, vlc.url(), kTcp, recorder);
    const size_t expected = kSeconds * 25;
    EXPECT_TRUE(runUntil([&] { return recorder->pictures >= expected - 50; },
                         std::chrono::seconds(kSeconds + 120), "the whole file"))
        << recorder->pictures << " pictures; " << vlc.log();
    input->close();
    out->closeFile();
    drain();

    const std::vector<DB::FileRecord> files = rows();
    ASSERT_FALSE(files.empty());
    double recorded = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        recorded += static_cast<double>(files[i].end - files[i].start) / kTicksPerSecond;
        if (i > 0)
            EXPECT_NEAR(static_cast<double>(files[i].start) - static_cast<double>(files[i - 1].end), 0.0,
                        0.1 * kTicksPerSecond)
                << "segments " << i - 1 << " and " << i << " are not back to back";
    }
    const std::vector<double> times = pictureTimes(files);
    double lost = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1] - kPicture;
        if (gap > 0.5) lost += gap;
    }
    std::printf("VLC, %d s file: %.1f s recorded in %zu files, %.1f s lost in gaps, %zu pictures\n", kSeconds,
                recorded, files.size(), lost, recorder->pictures);
    EXPECT_LT(lost, 0.5);
    EXPECT_EQ(recorder->lost, 0);
    EXPECT_GE(recorded, kSeconds - 5);
    for (const DB::FileRecord& f : files) {
        const QtTest::Probe p = QtTest::probe(f.path);
        ASSERT_FALSE(p.packets.empty()) << f.path;
        EXPECT_TRUE(p.packets.front().key) << f.path;
    }
}

// VLC sends a steady 40 ms between pictures (B-frames in decoding order among them) beside a sound
// track that no engine records: both record every step as 3600 ticks of 90 kHz, in files whose
// decoding times rise. (VLC plays the file as it starts; the stream is joined a few seconds in, as
// a camera's live stream is: the first pictures of VLC's stream carry times out of their order.)
class VlcSpacing : public RtspRecordingTest, public testing::WithParamInterface<bool> {};

TEST_P(VlcSpacing, EveryStepIsTheStreamsOwn) {
    constexpr int kSeconds = 40;
    const fs::path file = dir_.path() / "bframes.mp4";
    ASSERT_EQ(QtTest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                          "sine=frequency=440:sample_rate=8000 -t " +
                          std::to_string(kSeconds) +
                          " -c:v libx264 -preset ultrafast -bf 2 -g 25 -pix_fmt yuv420p -c:a aac '" +
                          file.string() + "'"),
              0);
    fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::add);
    QNTest::VlcRtspServer vlc(file);
    ASSERT_TRUE(vlc.started());
    auto out = makeStream(SegmentRules{600.0, 1200.0, 1u << 30, 10.0, 1.0});
    auto recorder = std::make_shared<Recorder>(*out);
    QNTest::runFor(*loop_, 3s);
    auto input = open(GetParam(), vlc.url(), kUdp, recorder);
    EXPECT_TRUE(runUntil([&] { return recorder->pictures >= (kSeconds - 10) * 25; },
                         std::chrono::seconds(kSeconds + 60), "the file"))
        << recorder->pictures << " pictures; " << vlc.log();
    input->close();
    IS::FfmpegInputStream::stopAllReaders();
    out->closeFile();
    drain();
    const std::vector<DB::FileRecord> files = rows();
    ASSERT_EQ(files.size(), 1u);
    const QtTest::Probe p = QtTest::probe(files[0].path);
    std::vector<int64_t> pts;
    for (const QtTest::ProbePacket& packet : p.packets)
        if (packet.stream == 0) pts.push_back(packet.pts);
    std::sort(pts.begin(), pts.end());
    // The recording is cut mid-stream: the last pictures may be ones sent ahead of B-frames that
    // never came.
    ASSERT_GT(pts.size(), 3u);
    pts.resize(pts.size() - 3);
    std::map<int64_t, int> steps;
    std::string odd;
    for (size_t i = 1; i < pts.size(); ++i) {
        ++steps[pts[i] - pts[i - 1]];
        if (pts[i] - pts[i - 1] != 3600)
            odd += " " + std::to_string(pts[i] - pts[i - 1]) + "@" + std::to_string(i);
    }
    std::string table;
    for (const auto& [step, count] : steps) table += " " + std::to_string(step) + ":" + std::to_string(count);
    std::printf("%s engine, steps between pictures (ticks:count):%s\n", GetParam() ? "libavformat" : "own",
                table.c_str());
    EXPECT_EQ(steps.size(), 1u) << table << "; odd steps (ticks@picture):" << odd;
    EXPECT_EQ(steps.begin()->first, 3600);
    int status = -1;
    EXPECT_EQ(QtTest::decodeErrors(files[0].path, &status), "");
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, VlcSpacing, testing::Bool(),
                         [](const auto& info) { return info.param ? "Ffmpeg" : "Own"; });

// The simulator is killed and started again on its port thirty times; the outage in the recorded
// files (last picture before, first picture after) is at most 3 s longer than the simulator was
// down.
class RestartingCamera : public RtspRecordingTest, public testing::WithParamInterface<bool> {};

TEST_P(RestartingCamera, EachOutageCostsAtMostThreeSecondsBeyondTheDownTime) {
    constexpr int kRestarts = 30;
    const bool ffmpeg = GetParam();
    QNTest::SimulatorProcess sim({"--session-timeout", "60"});
    ASSERT_TRUE(sim.start());
    auto out = makeStream(SegmentRules{});
    auto recorder = std::make_shared<Recorder>(*out);
    // Production timings: nothing shortened.
    auto input = open(ffmpeg, sim.url("/h264-720p"), ffmpeg ? kTcp : kUdp, recorder);
    ASSERT_TRUE(runUntil([&] { return recorder->pictures >= 50; }, 60s, "the first pictures"));

    std::vector<std::pair<double, double>> outages;  // killed, ready again
    for (int i = 0; i < kRestarts; ++i) {
        const double killed = QNLib::Util::Time::now().toReftime();
        sim.stop();
        // Started on another thread: the stream's retries run meanwhile.
        auto ready = std::async(std::launch::async, [&] { return sim.start(); });
        ASSERT_TRUE(
            runUntil([&] { return ready.wait_for(0s) == std::future_status::ready; }, 60s, "the restart"));
        ASSERT_TRUE(ready.get()) << "restart " << i;
        outages.emplace_back(killed, QNLib::Util::Time::now().toReftime());
        const size_t before = recorder->pictures;
        ASSERT_TRUE(runUntil([&] { return recorder->pictures >= before + 50; }, 60s,
                             "pictures after restart " + std::to_string(i)));
    }
    input->close();
    IS::FfmpegInputStream::stopAllReaders();
    out->closeFile();
    drain();

    const std::vector<double> times = pictureTimes(rows());
    double worst = 0;
    double total = 0;
    for (size_t k = 0; k < outages.size(); ++k) {
        SCOPED_TRACE("restart " + std::to_string(k));
        const auto [killed, readyAt] = outages[k];
        // The longest gap between pictures around the outage.
        double gap = 0;
        for (size_t i = 1; i < times.size(); ++i)
            if (times[i] > killed - 1 && times[i - 1] < readyAt + 10)
                gap = std::max(gap, times[i] - times[i - 1]);
        const double cost = gap - (readyAt - killed);
        worst = std::max(worst, cost);
        total += cost;
        EXPECT_LE(cost, 3.0) << "gap " << gap << " s, down " << readyAt - killed << " s";
    }
    std::printf("%s: %d restarts, outage beyond the down time: worst %.2f s, mean %.2f s\n",
                ffmpeg ? "libavformat engine" : "own client", kRestarts, worst, total / kRestarts);
    EXPECT_EQ(recorder->lost, kRestarts);
}

INSTANTIATE_TEST_SUITE_P(Engines, RestartingCamera, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Ffmpeg" : "Own"; });

// The default engine sets up the camera's G.711 track beside the video: every file holds h264 and
// pcm_mulaw, and ffmpeg decodes it without a word.
class CameraWithSound : public RtspRecordingTest, public testing::WithParamInterface<int> {};

TEST_P(CameraWithSound, IsRecordedWithItsSoundByTheDefaultEngine) {
    QNTest::SimulatorProcess sim(
        {"--protocols", GetParam() == kUdp ? "udp" : "tcp", "--session-timeout", "60"});
    ASSERT_TRUE(sim.start());
    auto out = makeStream(SegmentRules{2.0, 4.0, 1u << 30, 10.0, 1.0});
    auto recorder = std::make_shared<Recorder>(*out);
    auto input = open(false, sim.url("/h264-pcmu"), GetParam(), recorder, true);
    EXPECT_TRUE(runUntil([&] { return rows().size() >= 2; }, 60s, "two committed segments"));
    input->close();
    out->closeFile();
    drain();
    EXPECT_GT(recorder->audio, 0u);
    const std::vector<DB::FileRecord> files = rows();
    ASSERT_GE(files.size(), 2u);
    checkFiles(files, kPicture * 1.5);
    for (const DB::FileRecord& f : files) {
        SCOPED_TRACE(f.path);
        // The file cut short by the close may hold a picture or two whose sound had not come yet.
        if (&f == &files.back() && f.end - f.start < kTicksPerSecond) continue;
        std::map<std::string, std::string> codecs;
        for (const QtTest::ProbeStream& s : QtTest::probe(f.path).streams) codecs[s.type] = s.codec;
        EXPECT_EQ(codecs["video"], "h264");
        EXPECT_EQ(codecs["audio"], "pcm_mulaw");
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, CameraWithSound, testing::Values(kUdp, kTcp),
                         [](const auto& info) { return info.param == kUdp ? "Udp" : "Tcp"; });

}  // namespace
