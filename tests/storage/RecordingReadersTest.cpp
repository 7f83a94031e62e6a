// The recording readers over three segments recorded by the output stream (a 20 s and a 40 s gap
// between them): spans, the span reader with its window and damaged files, the pull reader in
// both directions.
#include <unistd.h>

#include <fstream>
#include <set>

#include "QNLib/Codecs/Video/H264AccessUnit.h"

#include "QNLib/Recorder/Playback/RecordingReaders.h"
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;
namespace RS = QNLib::Recorder::Storage;

namespace {

// Picture k of a segment at its start + 0.04 k, an audio block 0.02 s after each picture.
constexpr double kSegmentStarts[] = {0.0, 24.0, 68.0};
// At 0.04 s a picture, 100 pictures fill 4 s, so the files cover about 0 to 4, 24 to 28 and 68 to
// 72 s. The last picture of a segment is at 3.96 s and its last audio block at 3.98 s.
constexpr int kPictures = 100;

// Keeps what a reader delivers, in order of arrival. The end is counted rather than flagged, so a
// second onEOS fails the tests that expect exactly 1.
struct Collector : QNLib::Recorder::ILiveVideoDelegate {
    int getWantedSampleTypes() override { return 7; }
    void onLiveSample(VideoSample* sample) override {
        EXPECT_EQ(eos, 0) << "a sample after the end";
        samples.emplace_back(sample);
    }
    void onEOS() override { ++eos; }
    std::vector<AutoVideoSample> samples;
    int eos = 0;
};

class RecordingReadersTest : public SegmentOutputTest {
protected:
    void SetUp() override {
        SegmentOutputTest::SetUp();
        {
            // The inner scope destroys the stream before drain() and rows(), so the rows are read
            // when nothing can still be fed to it.
            auto out = makeStream(SegmentRules());
            for (double start : kSegmentStarts) feedStream(*out, stream(), kBase + start, true);
        }
        drain();
        files_ = rows();
        // The tests index files_[0] to files_[2] unchecked. A fatal failure in SetUp keeps the
        // test body from running, so a wrong count ends here.
        ASSERT_EQ(files_.size(), 3u);
    }

    // Ticks at a number of seconds after the start of the given file: at(2, 1.5) lies 69.5 s after
    // the first start. Rounding keeps a product that falls just under a whole tick from losing
    // one.
    uint64_t at(int file, double seconds) const {
        return files_[file].start + static_cast<uint64_t>(std::llround(seconds * kTicksPerSecond));
    }

    // What a reader must give for [from, to): the units fed (the parameter sets ride in the media
    // type) and the audio blocks, by time.
    size_t expectedInWindow(double from, double to) {
        // Counts from the fed stream, independent of the readers. The window is half-open: a
        // sample at from counts, one at to does not. From 1.0 s, for example, the first segment
        // adds audio blocks 25 to 99, that is 75 of them, since block 24 lies at 0.98 s.
        const QtTest::H264Stream& s = stream();
        size_t n = 0;
        for (double start : kSegmentStarts) {
            for (size_t u = 0; u < s.units.size(); ++u) {
                // The low five bits of a unit's first byte are its H.264 type; 7 and 8 are the
                // sequence and picture parameter sets. Several units can belong to one picture and
                // then share its time.
                const int type = s.units[u][0] & 0x1F;
                const double t = start + 0.04 * s.pictureOfUnit[u];
                if (type != 7 && type != 8 && t >= from && t < to) ++n;
            }
            for (int k = 0; k < kPictures; ++k) {
                const double t = start + 0.04 * k + 0.02;
                if (t >= from && t < to) ++n;
            }
        }
        return n;
    }

    std::vector<DB::FileRecord> files_;
};

// The 20 s gap is under the limit and joins files 0 and 1; the 40 s gap keeps file 2 apart.
TEST_F(RecordingReadersTest, SpansMergeUpTo30SecondsAndAreNotClipped) {
    std::vector<RS::RecordedSpan> spans;
    ASSERT_EQ(RS::listRecordedSegments(kChannel, 0, UINT64_MAX, spans), 0);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], RS::RecordedSpan(files_[0].start, files_[1].end));
    EXPECT_EQ(spans[1], RS::RecordedSpan(files_[2].start, files_[2].end));
    // A query from 1 s to 2 s inside file 2 still returns that file's whole span.
    ASSERT_EQ(RS::listRecordedSegments(kChannel, at(2, 1), at(2, 2), spans), 0);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], RS::RecordedSpan(files_[2].start, files_[2].end));
    uint64_t start = 0, end = 0;
    // The oldest recording is a single file: its end is that of file 0, not of the merged span
    // that reaches to file 1.
    ASSERT_EQ(RS::getOldestRecording(kChannel, start, end), 0);
    EXPECT_EQ(start, files_[0].start);
    EXPECT_EQ(end, files_[0].end);
    EXPECT_NE(RS::getOldestRecording(kChannel + 1, start, end), 0);
}

// A window cutting the first and the last file gives exactly the samples inside, in order, with
// absolute times, then the end.
TEST_F(RecordingReadersTest, FileReaderDeliversTheWindow) {
    auto collector = std::make_shared<Collector>();
    const uint64_t from = at(0, 2.5), to = at(2, 1.5);
    // The constructor does the whole read: the result, the samples and the end are checked
    // straight after it, with no wait.
    RS::FileReader reader(collector, kChannel, from, to);
    EXPECT_EQ(reader.result(), 0);
    EXPECT_EQ(collector->eos, 1);
    EXPECT_EQ(collector->samples.size(), expectedInWindow(2.5, 68.0 + 1.5));
    double last = 0;
    size_t audio = 0;
    for (const AutoVideoSample& s : collector->samples) {
        const uint64_t ticks = absoluteTimeToFiletime(s->getTime());
        // Audio block 62 falls on 2.48 + 0.02 = 2.5 s, right on the lower bound, so one tick is
        // allowed for the conversion from seconds back to ticks.
        EXPECT_GE(ticks + 1, from);
        EXPECT_LT(ticks, to);
        EXPECT_GE(s->getTime(), last - 0.021);  // audio rides 0.02 s after its picture
        last = std::max(last, s->getTime());
        audio += s->sampleType() == stAudio;
    }
    EXPECT_GT(audio, 0u);
    EXPECT_NEAR(collector->samples.front()->getTime(), filetimeToAbsoluteTime(from), 0.041);
}

// Files removed, replaced by garbage or cut short are skipped, and reading goes on.
TEST_F(RecordingReadersTest, DamagedFilesAreSkipped) {
    // Just the files change here; their database rows stay, so the readers still find all three
    // listed and must cope when opening them.
    fs::remove(files_[0].path);
    QNTest::writeText(files_[1].path, std::string(5000, 'x'));
    fs::resize_file(files_[2].path, fs::file_size(files_[2].path) / 2);
    // From 1 s into file 1, forward has files 1 and 2 to try and backward files 1 and 0. None is
    // usable, so the answer is no recording rather than a reader without samples.
    for (bool forward : {true, false}) {
        std::shared_ptr<RS::PullFileReader> pull;
        EXPECT_EQ(RS::createPullFileReader(kChannel, at(1, 1), forward, pull),
                  RS::PullFileReader::kNoRecording);
    }
    auto collector = std::make_shared<Collector>();
    RS::FileReader reader(collector, kChannel, 0, UINT64_MAX);
    // The end is still signalled once when no file could be read, so a delegate waiting for it is
    // not left hanging.
    EXPECT_EQ(collector->eos, 1);
    EXPECT_TRUE(collector->samples.empty());
    EXPECT_EQ(reader.filesSkipped(), 3u);
}

TEST_F(RecordingReadersTest, DamagedMiddleFileIsSkippedByTheSpanReader) {
    QNTest::writeText(files_[1].path, std::string(5000, 'x'));
    auto collector = std::make_shared<Collector>();
    RS::FileReader reader(collector, kChannel, 0, UINT64_MAX);
    EXPECT_EQ(reader.filesSkipped(), 1u);
    EXPECT_EQ(collector->samples.size(), expectedInWindow(0, 24) + expectedInWindow(68, 100));
}

// The reference form, for every kind of sample (H.264 units with audio, and JPEG pictures on a
// second camera): one reference per sample of the sample form, in its order, describing it, and
// the bytes read from the file through it equal the sample's. A file changed since is refused.
TEST_F(RecordingReadersTest, ReferencesReadTheSampleFormsBytes) {
    const std::vector<QtTest::Bytes> pictures = QtTest::makeMjpeg(dir_.path(), 30);
    {
        auto out = QuickTimeFileOutputStream::create(kChannel + 1, 0, 0, 0, context_, SegmentRules());
        for (size_t k = 0; k < pictures.size(); ++k) {
            AutoVideoSample picture = createJpegSampleFromBuffer(pictures[k].data(), pictures[k].size());
            ASSERT_TRUE(picture);
            picture->setTime(kBase + 0.2 * static_cast<double>(k));
            out->addSample(picture, false);
        }
    }
    drain();
    struct Window {
        int channel;
        uint64_t from, to;
    };
    const uint64_t jpegStart = absoluteTimeToFiletime(kBase);
    // The first window cuts into files at both ends, the second takes everything, and the third
    // takes 1 s to 5 s from pictures that run from 0 to 5.8 s in 0.2 s steps.
    const Window windows[] = {{kChannel, at(0, 2.5), at(2, 1.5)},
                              {kChannel, 0, UINT64_MAX},
                              {kChannel + 1, jpegStart + kTicksPerSecond, jpegStart + 5 * kTicksPerSecond}};
    std::set<int> kinds;
    for (const Window& w : windows) {
        SCOPED_TRACE(w.channel);
        auto collector = std::make_shared<Collector>();
        RS::FileReader samples(collector, w.channel, w.from, w.to);
        RS::SampleRefSeries series;
        RS::FileReader refs(series, w.channel, w.from, w.to);
        EXPECT_EQ(refs.result(), 0);
        EXPECT_EQ(refs.delivered(), samples.delivered());
        ASSERT_EQ(series.refs.size(), collector->samples.size());
        ASSERT_FALSE(series.refs.empty());
        // One descriptor per file of the series, opened at its first reference and reused; -1
        // means not opened yet.
        std::vector<int> fds(series.files.size(), -1);
        for (size_t i = 0; i < series.refs.size(); ++i) {
            const RS::SampleRef& r = series.refs[i];
            const VideoSample& s = *collector->samples[i];
            SCOPED_TRACE(i);
            kinds.insert(r.type);
            ASSERT_EQ(r.type, s.sampleType());
            EXPECT_EQ(r.time, s.getTime());
            EXPECT_EQ(r.width, s.getWidth());
            EXPECT_EQ(r.height, s.getHeight());
            EXPECT_EQ(r.has(RS::SampleRef::kKeyFrame), s.isKeyFrame());
            if (r.type == stH264) {
                const uint8_t* d = s.getData();
                const size_t n = static_cast<size_t>(s.getSize());
                EXPECT_EQ(r.has(RS::SampleRef::kVcl), Codecs::Video::H264::isVclUnit(d, n));
                EXPECT_EQ(r.has(RS::SampleRef::kStartsAfterVcl),
                          Codecs::Video::H264::startsAccessUnit(d, n, true));
                EXPECT_TRUE(MediaType::isEqual(series.files[r.file].mediaType.get(), s.getMediaType().get()));
            }
            ASSERT_LT(r.file, fds.size());
            if (fds[r.file] < 0) fds[r.file] = RS::openRecordedFile(series.files[r.file]);
            ASSERT_GE(fds[r.file], 0);
            std::vector<uint8_t> bytes(r.size);
            ASSERT_EQ(RS::readRecordedBytes(fds[r.file], r.offset, bytes.data(), bytes.size()), 0);
            ASSERT_EQ(bytes, std::vector<uint8_t>(s.getData(), s.getData() + s.getSize()));
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        EXPECT_GT(series.tableBytes(), series.refs.size() * sizeof(RS::SampleRef) - 1);
    }
    // Shows that the windows really compared JPEG, H.264 and audio, so a kind dropped by both
    // forms would not pass unnoticed.
    EXPECT_EQ(kinds, (std::set<int>{stJPEG, stH264, stAudio}));

    // Changed or gone: the identity no longer holds.
    RS::SampleRefSeries series;
    RS::FileReader refs(series, kChannel, 0, UINT64_MAX);
    ASSERT_EQ(series.files.size(), 3u);
    // One appended byte is enough to change the file's identity, while file 2 is left as it was
    // and must still open.
    std::ofstream(series.files[0].path, std::ios::app) << "x";
    fs::remove(series.files[1].path);
    EXPECT_EQ(RS::openRecordedFile(series.files[0]), -1);
    EXPECT_EQ(RS::openRecordedFile(series.files[1]), -1);
    const int fd = RS::openRecordedFile(series.files[2]);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST_F(RecordingReadersTest, PullForwardStartsAtAKeyFrameAndCrossesFiles) {
    std::shared_ptr<RS::PullFileReader> pull;
    ASSERT_EQ(RS::createPullFileReader(kChannel, at(0, 1.5), true, pull), 0);
    ASSERT_TRUE(pull->getMediaType());
    AutoVideoSample s;
    ASSERT_EQ(pull->readNextSample(s), 0);
    // 1.5 s lies between the key frames at 1 s and 2 s; reading starts at the earlier one, since
    // decoding cannot begin in between.
    EXPECT_NEAR(s->getTime(), kBase + 1.0, 1e-6);  // key frames every second
    // Several units can share the time 1.0 s and the key picture's need not come first, so the
    // flag is gathered over the samples at that time.
    bool key = s->isKeyFrame();
    double last = s->getTime();
    size_t n = 1;
    bool reachedSecond = false;
    while (pull->readNextSample(s) == 0) {
        if (std::abs(s->getTime() - (kBase + 1.0)) < 1e-6) key = key || s->isKeyFrame();
        EXPECT_GE(s->getTime(), last - 0.021);
        last = std::max(last, s->getTime());
        reachedSecond = reachedSecond || s->getTime() >= kBase + 24.0;
        ASSERT_LT(++n, 100000u);
    }
    EXPECT_TRUE(key);
    EXPECT_TRUE(reachedSecond);
    EXPECT_FALSE(s);
    // Equal counts across the three files mean that nothing was lost or given twice at the file
    // changes; n starts at 1 for the sample read before the loop.
    EXPECT_EQ(n, expectedInWindow(1.0, 1000));
}

TEST_F(RecordingReadersTest, PullBackwardWalksDown) {
    std::shared_ptr<RS::PullFileReader> pull;
    ASSERT_EQ(RS::createPullFileReader(kChannel, at(1, 0.5), false, pull), 0);
    AutoVideoSample s;
    ASSERT_EQ(pull->readNextSample(s), 0);
    EXPECT_LE(s->getTime(), kBase + 24.5 + 1e-6);
    double last = s->getTime();
    size_t n = 1;
    while (pull->readNextSample(s) == 0) {
        EXPECT_LE(s->getTime(), last + 0.021);
        last = std::min(last, s->getTime());
        ASSERT_LT(++n, 100000u);
    }
    EXPECT_NEAR(last, kBase, 1e-6);
    // Audio block 12 of file 1 lies at 24 + 0.48 + 0.02 = 24.5 s, exactly where reading starts.
    // The expected window excludes its upper bound, so 1e-7 is added to count that block.
    EXPECT_EQ(n, expectedInWindow(0, 24.5 + 1e-7));
}

// Where a pull reader opens for times between and beyond the files.
TEST_F(RecordingReadersTest, PullOpensInGapsAndFailsBeyond) {
    struct Case {
        const char* name;
        double seconds;  // from the first file's start
        bool forward;
        double first;  // the first sample's time from the first file's start; < 0: none
    };
    // 10 s lies between the end of file 0 near 4 s and the start of file 1 at 24 s, so direction
    // alone decides: forward gives 24.0, backward the audio block at 3.98.
    const Case cases[] = {
        {"forward in a gap: the next file's start", 10.0, true, 24.0},
        {"backward in a gap: the file before, its last sample", 10.0, false, 3.96 + 0.02},
        {"forward past the end", 500.0, true, -1},
        {"backward before the start", -5.0, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<RS::PullFileReader> pull;
        const uint64_t t = c.seconds < 0 ? files_[0].start - 5 * kTicksPerSecond : at(0, c.seconds);
        const int rc = RS::createPullFileReader(kChannel, t, c.forward, pull);
        if (c.first < 0) {
            EXPECT_EQ(rc, RS::PullFileReader::kNoRecording);
            continue;
        }
        ASSERT_EQ(rc, 0);
        AutoVideoSample s;
        ASSERT_EQ(pull->readNextSample(s), 0);
        EXPECT_NEAR(s->getTime() - kBase, c.first, 1e-6);
    }
}

}  // namespace
