// Segments of pictures made of several slices and of pictures sent in decoding order: a segment
// opens only at the first slice of a key frame, and B-frames keep their presentation times.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;

namespace {

// The text of each picture: its time, to the millisecond.
class TimeTexts : public ISubtitleWriter {
public:
    void getSubtitle(double reftime, std::string& text) override {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.3f", reftime - kBase);
        text = buffer;
    }
};

// x264 with two B-frames between references: the pictures in decoding order, each with the
// presentation time the MP4 muxer gave it (seconds, the first picture at 0).
struct BFrameStream {
    QtTest::H264Stream stream;
    std::vector<double> shown;  // by picture, in decoding order
};

BFrameStream makeBFrames(const fs::path& dir, int pictures) {
    BFrameStream b;
    const std::string mp4 = "'" + (dir / "bframes.mp4").string() + "'";
    const std::string annexB = (dir / "bframes.h264").string();
    std::string out, err;
    EXPECT_EQ(QtTest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                              std::to_string(pictures) +
                              " -c:v libx264 -profile:v high -bf 2 -b_strategy 0 -g 25 -pix_fmt yuv420p"
                              " -x264-params aud=1:b-pyramid=none " +
                              mp4 + " && ffmpeg -v error -y -i " + mp4 +
                              " -c copy -bsf:v h264_mp4toannexb -f h264 '" + annexB + "'",
                          nullptr, &err),
              0)
        << err;
    EXPECT_EQ(
        QtTest::run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + mp4,
                    &out, &err),
        0)
        << err;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) b.shown.push_back(std::stod(line));
    if (!b.shown.empty()) {
        const double first = *std::min_element(b.shown.begin(), b.shown.end());
        for (double& t : b.shown) t -= first;
    }
    b.stream = QtTest::readH264(annexB, 320, 240);
    EXPECT_EQ(b.stream.pictures, pictures);
    return b;
}

// Pictures in decoding order with their own presentation times, as the stream clock gives them:
// the file has rising decoding times, composition offsets, and shows each picture at its time.
TEST_F(SegmentOutputTest, BFramesKeepTheirPresentationTimes) {
    const BFrameStream b = makeBFrames(dir_.path(), 75);
    ASSERT_EQ(b.shown.size(), 75u);
    {
        auto out = makeStream(SegmentRules{100.0, 100.0, 1u << 30, 10.0, 1.0});
        for (size_t u = 0; u < b.stream.units.size(); ++u) {
            const auto& unit = b.stream.units[u];
            AutoVideoSample sample = createH264Sample(unit.data(), unit.size(), b.stream.mediaType);
            sample->setTime(kBase + b.shown[static_cast<size_t>(b.stream.pictureOfUnit[u])]);
            out->addSample(sample, false);
        }
        out->closeFile();
        drain();
    }
    const std::vector<DB::FileRecord> files = rows();
    ASSERT_EQ(files.size(), 1u);
    const DB::FileRecord& f = files[0];
    EXPECT_NEAR(startOf(f) - kBase, 0.0, 1e-6);
    EXPECT_NEAR(static_cast<double>(f.end - f.start) / kTicksPerSecond, 75 * 0.04, 1e-4);
    const QtTest::Probe p = QtTest::probe(f.path);
    ASSERT_EQ(p.exitCode, 0);
    std::vector<double> shown;
    int64_t lastDts = INT64_MIN;
    for (const QtTest::ProbePacket& packet : p.packets) {
        if (packet.stream != 0) continue;
        EXPECT_GT(packet.dts, lastDts);
        lastDts = packet.dts;
        EXPECT_LE(packet.dts, packet.pts);
        shown.push_back(static_cast<double>(packet.pts) / 90000.0);
    }
    ASSERT_EQ(shown.size(), 75u);
    for (size_t k = 0; k < shown.size(); ++k) EXPECT_NEAR(shown[k], b.shown[k], 1.5 / 90000) << k;
    int status = -1;
    EXPECT_EQ(QtTest::decodeErrors(f.path, &status), "");
    EXPECT_EQ(status, 0);
    checkTexts(files);

    // Read back: the pictures in decoding order, each at its presentation time.
    const QtTest::Bytes bytes = QNTest::readBytes(f.path);
    std::vector<MovieSample> entries;
    MediaTypePtr type;
    ASSERT_EQ(QuickTime::readMovieFile(bytes.data(), bytes.size(), entries, type), 0);
    std::vector<double> read;
    for (const MovieSample& e : entries)
        if (!e.isAudio && (read.empty() || e.time != read.back())) read.push_back(e.time);
    ASSERT_EQ(read.size(), 75u);
    for (size_t k = 0; k < read.size(); ++k) EXPECT_NEAR(read[k], b.shown[k], 1.5 / 90000) << k;
    // The row's span, as the start-up recovery finds it from the file alone.
    QuickTime::SegmentSummary described;
    ASSERT_EQ(QuickTime::describeSegmentFile(f.path, f.start, described), 0);
    EXPECT_EQ(described.videoSamples, 75u);
    EXPECT_NEAR(static_cast<double>(described.endTicks), static_cast<double>(f.end),
                2.0 * kTicksPerSecond / 90000);
}

// A B-frame segment cut by a crash is finished from its index with the same presentation times.
TEST(SegmentBytes, CutBFrameSegmentKeepsItsPresentationTimes) {
    QNTest::TempDir dir;
    const BFrameStream b = makeBFrames(dir.path(), 50);
    ASSERT_EQ(b.shown.size(), 50u);
    const std::string path = (dir.path() / "cut.mov").string();
    const std::string copy = (dir.path() / "copy.mov").string();
    {
        QuickTime::SegmentFileWriter writer;
        ASSERT_EQ(writer.open(path, QuickTime::segmentStartTicks(kBase)), 0);
        for (size_t u = 0; u < b.stream.units.size(); ++u) {
            const auto& unit = b.stream.units[u];
            AutoVideoSample sample = createH264Sample(unit.data(), unit.size(), b.stream.mediaType);
            sample->setTime(kBase + b.shown[static_cast<size_t>(b.stream.pictureOfUnit[u])]);
            ASSERT_EQ(writer.addSample(sample), 0);
        }
        // What a crash leaves: both files as they stand, the last picture not yet written.
        fs::copy_file(QuickTime::segmentPartPath(path), QuickTime::segmentPartPath(copy));
        fs::copy_file(QuickTime::segmentIndexPath(path), QuickTime::segmentIndexPath(copy));
        writer.abandon();
    }
    QuickTime::SegmentSummary summary;
    ASSERT_EQ(QuickTime::finishCutSegment(copy, copy, summary), 0);
    const QtTest::Probe p = QtTest::probe(copy);
    ASSERT_EQ(p.exitCode, 0);
    std::vector<double> shown;
    for (const QtTest::ProbePacket& packet : p.packets)
        if (packet.stream == 0) shown.push_back(static_cast<double>(packet.pts) / 90000.0);
    ASSERT_EQ(shown.size(), 49u);
    for (size_t k = 0; k < shown.size(); ++k) EXPECT_NEAR(shown[k], b.shown[k], 1.5 / 90000) << k;
    int status = -1;
    EXPECT_EQ(QtTest::decodeErrors(copy, &status), "");
}

// Segments of a camera without B-frames are the bytes the writer has always written: the stored
// files were made by it before pictures in decoding order were kept (set
// QN_WRITE_SEGMENT_FIXTURES=1 to write them again, on purpose only). One case has pictures on
// time; one has a picture at the time of the one before and one a little before it, which the
// writer clamps.
TEST(SegmentBytes, StreamsWithoutBFramesGiveTheFilesTheyAlwaysGave) {
    struct Case {
        const char* fixture;
        double (*time)(int picture);
    };
    const Case cases[] = {
        {"pictures.mov", [](int k) { return kBase + 0.04 * k; }},
        {"pictures-clamped.mov",
         [](int k) {
             return kBase + 0.04 * k - (k == 11 ? 0.04 : 0.0) - (k == 20 ? 0.05 : 0.0) + 0.0013 * (k % 3);
         }},
    };
    // The stored stream: 30 pictures of 128x96 without B-frames, a key frame first.
    const QtTest::H264Stream f =
        QtTest::readH264(QNTest::sourceDir() / "tests/storage/fixtures/pictures.h264", 128, 96);
    ASSERT_TRUE(f.mediaType);
    QNTest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = (dir.path() / c.fixture).string();
        {
            QuickTime::SegmentFileWriter writer;
            ASSERT_EQ(writer.open(path, QuickTime::segmentStartTicks(kBase), std::make_shared<TimeTexts>()),
                      0);
            int audioUpTo = 0;
            for (size_t u = 0; u < f.units.size(); ++u) {
                const int k = f.pictureOfUnit[u];
                AutoVideoSample sample = createH264Sample(f.units[u].data(), f.units[u].size(), f.mediaType);
                sample->setTime(c.time(k));
                ASSERT_EQ(writer.addSample(sample), 0);
                for (; audioUpTo <= k; ++audioUpTo) {
                    // 320 bytes of sound (40 ms) with each picture, after its first unit.
                    QtTest::Bytes block(320);
                    for (size_t i = 0; i < block.size(); ++i)
                        block[i] = static_cast<uint8_t>(i * 7 + audioUpTo);
                    AutoVideoSample audio = createAudioSample(block.data(), block.size());
                    audio->setTime(kBase + 0.04 * audioUpTo + 0.001);
                    ASSERT_EQ(writer.addSample(audio), 0);
                }
            }
            QuickTime::SegmentSummary summary;
            ASSERT_EQ(writer.close(summary), 0);
            QuickTime::removeSegmentIndex(path);
        }
        const fs::path stored = QNTest::sourceDir() / "tests/storage/fixtures" / c.fixture;
        if (std::getenv("QN_WRITE_SEGMENT_FIXTURES"))
            fs::copy_file(path, stored, fs::copy_options::overwrite_existing);
        EXPECT_TRUE(QNTest::readBytes(path) == QNTest::readBytes(stored)) << "differs from " << stored;
    }
}

bool isVcl(const QtTest::Bytes& unit) {
    const int type = unit[0] & 0x1F;
    return type >= 1 && type <= 5;
}

// libavformat's first packet may begin inside a picture: here the stream begins at the second
// slice of its first key frame. The file opens at the next key frame, and decodes clean.
TEST_F(SegmentOutputTest, ASegmentOpensOnlyAtTheFirstSliceOfAKeyFrame) {
    const QtTest::H264Stream s = makeStream264("slices", 50, "slices=4");
    size_t from = 0;
    while (from < s.units.size() && !isVcl(s.units[from])) ++from;
    ++from;  // past the first slice
    {
        auto out = makeStream(SegmentRules{100.0, 100.0, 1u << 30, 10.0, 1.0});
        for (size_t u = from; u < s.units.size(); ++u) {
            AutoVideoSample sample = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
            sample->setTime(kBase + 0.04 * s.pictureOfUnit[u]);
            out->addSample(sample, false);
        }
        out->closeFile();
        drain();
    }
    const std::vector<DB::FileRecord> files = rows();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NEAR(startOf(files[0]) - kBase, 0.04 * 25, 1e-3);
    checkFiles(files, 0.04);
    size_t frames = 0;
    for (const QtTest::ProbePacket& p : QtTest::probe(files[0].path).packets) frames += p.stream == 0;
    EXPECT_EQ(frames, 25u);
}

}  // namespace
