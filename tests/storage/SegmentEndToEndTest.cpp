// Recording a simulated camera end to end: the simulator, our RTSP client, the camera input
// stream and the output stream, into files that ffprobe, ffmpeg and sqlite3 accept.
#include <map>

#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "tests/rtsp/RtspTestSupport.h"
#include "tests/storage/CameraRecording.h"
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;

namespace {

TEST_F(SegmentOutputTest, SimulatedCameraIsRecordedIntoBackToBackFiles) {
    auto sim = std::make_unique<QNTest::CameraSimulator>();
    ASSERT_TRUE(sim->started());
    auto out = makeStream(SegmentRules{2.0, 4.0, 1u << 30, 10.0, 1.0});
    auto recording = std::make_shared<Recording>(*out);
    const CameraStreamSetup s = cameraStreamSetup(loop_, recording, sim->url("/h264-slices1"));
    auto input = std::make_shared<IS::RtspInputStream>(s.params, s.settings);
    ASSERT_EQ(input->start(), 0);
    // Three segments rolled at key frames (one a second, a roll after 2 s).
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return rows().size() >= 3; }, std::chrono::seconds(60), "three committed segments"));
    sim.reset();  // the camera goes away in mid-stream
    out->closeFile();
    input->close();
    drain();
    std::vector<DB::FileRecord> files = rows();
    ASSERT_GE(files.size(), 4u);
    checkFiles(files, 0.04 * 1.5);
    checkTexts(files);
    for (size_t i = 1; i < files.size(); ++i) {
        // Back to back: a picture's wall-clock stamp may jitter by a few milliseconds.
        EXPECT_NEAR(static_cast<double>(files[i].start) - static_cast<double>(files[i - 1].end), 0.0,
                    0.05 * kTicksPerSecond);
    }
    for (const DB::FileRecord& f : files) {
        SCOPED_TRACE(f.path);
        QtTest::Probe p = QtTest::probe(f.path);
        ASSERT_FALSE(p.streams.empty());
        EXPECT_EQ(p.streams[0].codec, "h264");
        // The camera's audio track is set up only by streams that ask for it; the file cut short
        // by the camera going away may hold a picture or two whose sound had not come yet.
        if (recording->audio == 0 || (&f == &files.back() && f.end - f.start < kTicksPerSecond)) continue;
        std::map<std::string, std::string> codecs;
        for (const QtTest::ProbeStream& s : p.streams) codecs[s.type] = s.codec;
        EXPECT_EQ(codecs["audio"], "pcm_mulaw");
    }
    EXPECT_FALSE(out->isSegmentOpen());
}

// The libavformat engine delivers the camera's µ-law audio: every file holds the three tracks.
TEST_F(SegmentOutputTest, SimulatedCameraWithSoundIsRecordedThroughTheLibavformatEngine) {
    auto sim = std::make_unique<QNTest::CameraSimulator>();
    ASSERT_TRUE(sim->started());
    auto out = makeStream(SegmentRules{2.0, 4.0, 1u << 30, 10.0, 1.0});
    auto recording = std::make_shared<Recording>(*out);
    const CameraStreamSetup s = cameraStreamSetup(loop_, recording, sim->url("/h264-pcmu"));
    auto input = std::make_shared<IS::FfmpegInputStream>(s.params, s.settings);
    ASSERT_EQ(input->start(), 0);
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return rows().size() >= 2; }, std::chrono::seconds(60), "two committed segments"));
    input->close();
    IS::FfmpegInputStream::stopAllReaders();
    out->closeFile();
    drain();
    EXPECT_GT(recording->audio, 0u);
    std::vector<DB::FileRecord> files = rows();
    ASSERT_GE(files.size(), 2u);
    checkFiles(files, 0.04 * 1.5);
    checkTexts(files);
    for (const DB::FileRecord& f : files) {
        SCOPED_TRACE(f.path);
        // The file cut short by the close may hold a picture or two whose sound had not come yet.
        const bool cutShort = &f == &files.back() && f.end - f.start < kTicksPerSecond;
        std::map<std::string, std::string> codecs;
        for (const QtTest::ProbeStream& s : QtTest::probe(f.path).streams) codecs[s.type] = s.codec;
        EXPECT_EQ(codecs["video"], "h264");
        if (!cutShort) {
            EXPECT_EQ(codecs["audio"], "pcm_mulaw");
        }
        EXPECT_EQ(codecs["subtitle"], "mov_text");
    }
}

}  // namespace
