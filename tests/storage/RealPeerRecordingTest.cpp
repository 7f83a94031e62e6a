// Recording real peers end to end through both RTSP engines and the output stream: x264 with
// B-frames (with and without slices), 1080p at 40 Mbit/s, an MP4 made by ffmpeg served through
// qtdemux, a camera stopped for 15 s (with and without sound), a resolution changed in the
// session, A-law and G.726 sound, and a stream that ends and is restarted. Every file must pass
// ffprobe and decode without a message, have one row, and no two rows may overlap.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/storage/CameraRecording.h"
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;

namespace {

enum class Engine { Own, Ffmpeg };

class RealPeerRecording : public SegmentOutputTest, public testing::WithParamInterface<Engine> {
protected:
    ~RealPeerRecording() override { IS::FfmpegInputStream::stopAllReaders(); }

    // Interleaved TCP unless told: a datagram dropped on a loaded machine would be a decoding error.
    IS::IInputStreamPtr openStream(const std::string& url, const std::shared_ptr<Recording>& recording) {
        CameraStreamSetup s = cameraStreamSetup(loop_, recording, url);
        s.settings.transport = transport_;
        IS::IInputStreamPtr stream;
        if (GetParam() == Engine::Own)
            stream = std::make_shared<IS::RtspInputStream>(s.params, s.settings);
        else
            stream = std::make_shared<IS::FfmpegInputStream>(s.params, s.settings);
        EXPECT_EQ(stream->start(), 0);
        return stream;
    }

    // Records the mount until `seconds` of pictures have arrived after the first.
    void record(const std::string& url, double seconds,
                const std::function<void(double, const Recording&)>& during = {},
                const SegmentRules& rules = SegmentRules{4.0, 8.0, 1u << 30, 10.0, 1.0}) {
        auto out = makeStream(rules);
        auto recording = std::make_shared<Recording>(*out);
        IS::IInputStreamPtr stream = openStream(url, recording);
        const auto begun = std::chrono::steady_clock::now();
        const auto elapsed = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        };
        EXPECT_TRUE(QNTest::runUntil(
            *loop_, [&] { return recording->started > 0; }, std::chrono::seconds(60), "media"));
        const double from = elapsed();
        while (elapsed() - from < seconds) {
            if (during) during(elapsed() - from, *recording);
            QNTest::runFor(*loop_, std::chrono::milliseconds(100));
        }
        stream->close();
        IS::FfmpegInputStream::stopAllReaders();
        out->closeFile();
        drain();
        EXPECT_GT(recording->samples, 0u);
    }

    std::string db() const { return (dir_.path() / "qnnvr.db").string(); }

    int transport_ = 2;  // of the streams opened from now on

    // The largest overlap of two rows of the channel, in seconds (0: none).
    double worstOverlap() {
        return std::atof(
            QNTest::sqlite(db(),
                           "select coalesce(max(min(a.END, b.END) - max(a.START, b.START)), 0) "
                           "/ 1e7 from FILES a join FILES b on a.CHANNEL_KEY = b.CHANNEL_KEY and "
                           "a.ID < b.ID and a.START < b.END and b.START < a.END")
                .c_str());
    }

    // Every file: ffprobe reads it, ffmpeg decodes it without a word, one row names it, its
    // decoding times rise; no two rows overlap. The files of rows before `from` were checked
    // already. Returns the rows.
    std::vector<DB::FileRecord> checkRecording(double minSpacing, size_t from = 0) {
        const std::vector<DB::FileRecord> files = rows();
        EXPECT_GE(files.size(), 1u);
        size_t onDisk = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "loc"))
            onDisk += entry.path().extension() == ".mov";
        EXPECT_EQ(onDisk, files.size());
        EXPECT_EQ(QNTest::sqlite(db(), "select count(*) from FILES"), std::to_string(files.size()));
        EXPECT_EQ(QNTest::sqlite(db(),
                                 "select count(*) from FILES a join FILES b on a.CHANNEL_KEY = "
                                 "b.CHANNEL_KEY and a.ID < b.ID and a.START < b.END and b.START < a.END"),
                  "0");
        for (size_t i = from; i < files.size(); ++i) {
            const DB::FileRecord& f = files[i];
            SCOPED_TRACE(f.path);
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(f.path)), f.size);
            if (i > 0) {
                EXPECT_GE(f.start, files[i - 1].end);
            }
            const QtTest::Probe p = QtTest::probe(f.path);
            EXPECT_EQ(p.exitCode, 0);
            int64_t lastDts = INT64_MIN;
            for (const QtTest::ProbePacket& packet : p.packets) {
                if (packet.stream != 0) continue;
                if (lastDts != INT64_MIN) {
                    // The stream's own spacing, not arrival bunches of a tick apart.
                    EXPECT_GE(static_cast<double>(packet.dts - lastDts) / 90000.0, minSpacing) << packet.dts;
                }
                lastDts = packet.dts;
            }
            // QN_PEER_KEEP names a folder that keeps a copy of every file, to look at.
            if (std::getenv("QN_PEER_KEEP"))
                fs::copy_file(f.path, fs::path(std::getenv("QN_PEER_KEEP")) / fs::path(f.path).filename(),
                              fs::copy_options::overwrite_existing);
            int status = -1;
            EXPECT_EQ(QtTest::decodeErrors(f.path, &status), "");
            EXPECT_EQ(status, 0);
        }
        return files;
    }
};

TEST_P(RealPeerRecording, NewPeersRecordIntoCleanFiles) {
    QNTest::TempDir media;
    const std::string mp4 = (media.path() / "camera.mp4").string();
    std::string err;
    // ffmpeg's own choices: B-frames with a pyramid, the index at the end.
    ASSERT_EQ(QtTest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 30 -c:v libx264 "
                          "-profile:v high -pix_fmt yuv420p -g 25 '" +
                              mp4 + "'",
                          nullptr, &err),
              0)
        << err;
    QNTest::SimulatorProcess sim({"--session-timeout", "30", "--mp4", mp4});
    ASSERT_TRUE(sim.start());
    const char* only = std::getenv("QN_PEER_MOUNT");  // one mount only, when looking into one
    for (const std::string mount : {"/h264-bframes", "/h264-bframes-slices", "/h264-1080p-40m", "/mp4"}) {
        if (only && mount != only) continue;
        SCOPED_TRACE(mount);
        const size_t before = rows().size();
        record(sim.url(mount), 10.0);
        EXPECT_GT(checkRecording(0.03, before).size(), before);
    }
}

// A camera stopped for 15 s (SIGSTOP; its session outlives the stop) sends its backlog at once.
// The times keep the camera's spacing, no row overlaps another, and each new file starts after
// the one before it ends.
TEST_P(RealPeerRecording, StalledCameraLeavesNoOverlap) {
    QNTest::SimulatorProcess sim({"--session-timeout", "60"});
    ASSERT_TRUE(sim.start());
    bool paused = false, resumed = false;
    record(sim.url("/h264-720p"), 30.0, [&](double t, const Recording&) {
        if (!paused && t >= 5.0) {
            paused = true;
            sim.pause();
        }
        if (paused && !resumed && t >= 20.0) {
            resumed = true;
            sim.resume();
        }
    });
    const double overlap = worstOverlap();
    std::cout << "worst overlap of two rows: " << overlap << " s\n";
    checkRecording(0.03);
    EXPECT_EQ(overlap, 0.0);
}

// A camera whose resolution changes in the session (640x480, 1280x720, 640x480, ...): each
// segment carries the parameter sets that came with its first key frame, so its pictures decode
// clean and have the size its track says, over either transport.
TEST_P(RealPeerRecording, AResolutionChangeStartsASegmentWithTheNewParameterSets) {
    QNTest::SimulatorProcess sim({"--session-timeout", "30", "--resize-interval", "3"});
    ASSERT_TRUE(sim.start());
    for (const int transport : {1, 2}) {
        SCOPED_TRACE(transport == 1 ? "UDP" : "TCP");
        transport_ = transport;
        const size_t before = rows().size();
        record(sim.url("/h264-resize"), 10.0, {}, SegmentRules{600.0, 1200.0, 1u << 30, 10.0, 1.0});
        const std::vector<DB::FileRecord> files = checkRecording(0.03, before);
        // A switch every 3 s: at least three sizes in 10 s.
        EXPECT_GE(files.size(), before + 3);
        for (size_t i = before; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].path);
            const std::string track = QNTest::commandOutput(
                "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                files[i].path + "'");
            const std::string pictures = QNTest::commandOutput(
                "ffprobe -v error -select_streams v:0 -show_entries frame=width,height -of csv=p=0 '" +
                files[i].path + "' | awk -F, 'NF >= 2 { print $1 \",\" $2 }' | sort -u");
            EXPECT_EQ(pictures, track);
        }
    }
}

// A-law and G.726 (32 kbit/s) sound beside H.264 is recorded as the mu-law track the files hold,
// as long as the pictures, by either engine.
TEST_P(RealPeerRecording, ALawAndG726SoundIsRecordedAsMuLaw) {
    QNTest::SimulatorProcess sim({"--session-timeout", "30"});
    ASSERT_TRUE(sim.start());
    for (const std::string mount : {"/h264-pcma", "/h264-g726"}) {
        SCOPED_TRACE(mount);
        const size_t before = rows().size();
        record(sim.url(mount), 10.0, {}, SegmentRules{600.0, 1200.0, 1u << 30, 10.0, 1.0});
        const std::vector<DB::FileRecord> files = checkRecording(0.03, before);
        ASSERT_EQ(files.size(), before + 1);
        const QtTest::Probe p = QtTest::probe(files.back().path);
        int audioIndex = -1;
        for (size_t i = 0; i < p.streams.size(); ++i)
            if (p.streams[i].type == "audio") audioIndex = static_cast<int>(i);
        ASSERT_GE(audioIndex, 0);
        EXPECT_EQ(p.streams[static_cast<size_t>(audioIndex)].codec, "pcm_mulaw");
        double firstPicture = -1, lastPicture = 0;
        int64_t soundBytes = 0;
        for (const QtTest::ProbePacket& packet : p.packets) {
            if (packet.stream == 0) {
                if (firstPicture < 0) firstPicture = packet.ptsTime;
                lastPicture = std::max(lastPicture, packet.ptsTime);
            } else if (packet.stream == audioIndex) {
                soundBytes += packet.size;
            }
        }
        const double pictures = lastPicture - firstPicture + 0.04;
        const double sound = static_cast<double>(soundBytes) / 8000.0;  // one byte a sample
        std::cout << mount << ": " << pictures << " s of pictures, " << sound << " s of sound\n";
        EXPECT_NEAR(sound, pictures, 0.5);
    }
}

// A camera with sound (640x480, G.711) stopped for 15 s (SIGSTOP) five times, each time sending
// its backlog at once when it wakes: the sound of the whole stall, then the pictures over
// seconds. The backlog stays in the run it belongs to (one row, no picture missing for more than
// 0.1 s beyond its spacing) and the stream resumes within 3 s of the camera.
TEST_P(RealPeerRecording, StallsWithSoundKeepOneRun) {
    QNTest::SimulatorProcess sim({"--session-timeout", "60"});
    ASSERT_TRUE(sim.start());
    constexpr int kStalls = 5;
    std::vector<double> resumes;
    int stalls = 0;
    bool paused = false;
    double pausedAt = 0;
    std::chrono::steady_clock::time_point resumedAt;
    bool waitingResume = false;
    record(
        sim.url("/h264-640"), 5.0 + kStalls * 25.0,
        [&](double t, const Recording& r) {
            if (waitingResume && r.lastSample > resumedAt) {
                waitingResume = false;
                resumes.push_back(std::chrono::duration<double>(r.lastSample - resumedAt).count());
            }
            if (!paused && stalls < kStalls && t >= 5.0 + stalls * 25.0) {
                paused = true;
                pausedAt = t;
                sim.pause();
            }
            if (paused && t - pausedAt >= 15.0) {
                paused = false;
                ++stalls;
                resumedAt = std::chrono::steady_clock::now();
                waitingResume = true;
                sim.resume();
            }
        },
        SegmentRules{600.0, 1200.0, 1u << 30, 10.0, 1.0});
    const std::vector<DB::FileRecord> files = checkRecording(0.03);
    EXPECT_EQ(files.size(), 1u);
    double hole = 0;
    for (const DB::FileRecord& f : files) {
        double last = -1;
        for (const QtTest::ProbePacket& packet : QtTest::probe(f.path).packets) {
            if (packet.stream != 0) continue;
            if (last >= 0) hole = std::max(hole, packet.dtsTime - last - 0.04);
            last = packet.dtsTime;
        }
    }
    std::cout << files.size() << " rows, longest hole beyond the spacing " << hole << " s, resumed after";
    for (double r : resumes) std::cout << " " << r;
    std::cout << " s\n";
    EXPECT_LE(hole, 0.1);
    ASSERT_EQ(resumes.size(), static_cast<size_t>(kStalls));
    for (double r : resumes) EXPECT_LT(r, 3.0);
}

// A camera that ends its stream (the file behind the mount) is restarted at once on its BYE, and
// plays again: the pictures after each restart keep their spacing, none squeezed against those
// before it.
TEST_P(RealPeerRecording, ARestartOnByeSqueezesNoPicture) {
    QNTest::TempDir media;
    const std::string mp4 = (media.path() / "short.mp4").string();
    ASSERT_TRUE(
        QNTest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -t 4 -c:v libx264 -bf 0 "
                    "-g 25 '" +
                    mp4 + "'"));
    QNTest::SimulatorProcess sim({"--session-timeout", "30", "--mp4", mp4});
    ASSERT_TRUE(sim.start());
    record(sim.url("/mp4"), 15.0, {}, SegmentRules{600.0, 1200.0, 1u << 30, 10.0, 1.0});
    const std::vector<DB::FileRecord> files = rows();
    std::map<int64_t, int> steps;
    for (const DB::FileRecord& f : files) {
        const QtTest::Probe p = QtTest::probe(f.path);
        int64_t last = INT64_MIN;
        for (const QtTest::ProbePacket& packet : p.packets) {
            if (packet.stream != 0) continue;
            if (last != INT64_MIN) ++steps[packet.dts - last];
            last = packet.dts;
        }
    }
    std::string table;
    for (const auto& [step, count] : steps) table += " " + std::to_string(step) + ":" + std::to_string(count);
    std::cout << files.size() << " rows, steps between pictures (ticks:count):" << table << "\n";
    EXPECT_EQ(checkRecording(0.03).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, RealPeerRecording, testing::Values(Engine::Own, Engine::Ffmpeg),
                         [](const auto& info) { return info.param == Engine::Own ? "Own" : "Ffmpeg"; });

}  // namespace
