// The whole-file writer against ffprobe and ffmpeg: H.264 (one and four slices a picture) with
// µ-law audio and subtitles, MJPEG; sizes, the fit call, the time rules and the 4 GiB limit.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>

#include "QNLib/QuickTime/ISubtitleWriter.h"
#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/QuickTime/QtFileFormat.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/Logger.h"
#include "QNLib/Util/QNTime.h"
#include "tests/storage/QtTestMedia.h"
#include "tests/support/TestSupport.h"

// Counts the allocations of this program while asked to.
static std::atomic<bool> gCountAllocations{false};
// A running total. SizesWithoutAllocating sets it to zero and switches the counting on only around
// the calls it measures.
static std::atomic<long> gAllocations{0};

// Replaces the global operator for the whole program, so allocations inside the library are
// counted too, and array new as well, since its default form calls this one. A size of 0 asks for
// 1 byte because malloc(0) may return null, which would be taken for a lack of memory.
void* operator new(std::size_t size) {
    if (gCountAllocations) ++gAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Has to be replaced together with new: the memory comes from malloc and must go back through
// free.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form, which compilers call when they know the object's size.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace QtTest;
using QNLib::AutoVideoSample;
using QNLib::QuickTime::FileInfo;
using QNLib::QuickTime::QtFileFormat;
using QNLib::QuickTime::SampleList;

// A start time with a fraction of a tick, so that rounding to START shows.
constexpr double kT0 = 820000000.01234567;

// Turns a picture's time back into its number, so the text shows which picture it was made for:
// kT0 + 0.08 gives frame 2. Rounding absorbs the small error of a double at this magnitude.
class FrameNumberSubtitles : public QNLib::ISubtitleWriter {
public:
    explicit FrameNumberSubtitles(double t0) : t0_(t0) {}
    void getSubtitle(double reftime, std::string& text) override {
        text = "frame " + std::to_string(std::lround((reftime - t0_) / 0.04));
    }

private:
    double t0_;
};

// The position ffprobe should report, in units of the track's timescale. It is measured from START
// and not from kT0, because the file's time zero is START in whole ticks. At 1000 units a second,
// 0.04 s is 40.
int64_t unitsFromStart(double t, uint64_t startTicks, int timescale) {
    const double fromStart = t - QNLib::filetimeToAbsoluteTime(startTicks);
    return std::llround(fromStart * timescale);
}

// Sizing comes first because writeHeader fills a buffer of the caller's and refuses one that is
// too short. With nothing to write the result is empty, so callers need not handle a negative
// size.
Bytes writeMovie(const QtFileFormat& format, const SampleList& samples, FileInfo& info) {
    const int64_t size = format.getFileInfo(samples, info);
    EXPECT_GT(size, 0);
    if (size <= 0) return {};
    Bytes file(static_cast<size_t>(size));
    EXPECT_EQ(format.writeHeader(samples, file.data(), file.size()), 0);
    return file;
}

// Returns the first stream of the type, as a pointer into p, which must outlive it. When none is
// found, index is left untouched, so callers set it to -1 beforehand.
const ProbeStream* streamOf(const Probe& p, const std::string& type, int* index) {
    for (size_t i = 0; i < p.streams.size(); ++i)
        if (p.streams[i].type == type) {
            *index = static_cast<int>(i);
            return &p.streams[i];
        }
    return nullptr;
}

struct H264Case {
    const char* name;
    const char* x264Params;
    bool delimiters;
};

class H264Movie : public testing::TestWithParam<H264Case> {};

TEST_P(H264Movie, PassesFfprobeAndDecodesWithTimesOnStart) {
    QNTest::TempDir dir;
    const H264Stream stream = makeH264(dir.path(), 60, GetParam().x264Params, GetParam().delimiters);
    ASSERT_EQ(stream.pictures, 60);
    SampleList samples = h264Samples(stream, kT0);
    const Bytes audio = makeMulaw(dir.path(), 2.0);
    mergeAudio(samples, audio, kT0 + 0.1);  // audio starts later: an empty edit
    FrameNumberSubtitles subtitles(kT0);
    QtFileFormat format;
    format.setSubtitleWriter(&subtitles);

    FileInfo info;
    const Bytes file = writeMovie(format, samples, info);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(info.fileSize, static_cast<int64_t>(file.size()));
    EXPECT_EQ(info.startTicks, QNLib::QuickTime::segmentStartTicks(kT0));
    // A sample is a whole picture, so the count stays 60 when each picture has four slices. There
    // is one subtitle for each picture.
    EXPECT_EQ(info.videoSamples, 60u);
    EXPECT_EQ(info.subtitleSamples, 60u);
    EXPECT_EQ(info.endTicks - info.startTicks, 60u * 400000u);  // 60 pictures of 40 ms
    const fs::path path = dir.path() / "movie.mov";
    writeBytes(path, file);

    const Probe p = probe(path);
    int v = -1, a = -1, s = -1;
    const ProbeStream* video = streamOf(p, "video", &v);
    const ProbeStream* sound = streamOf(p, "audio", &a);
    const ProbeStream* text = streamOf(p, "subtitle", &s);
    ASSERT_TRUE(video && sound && text);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->tag, "avc1");
    EXPECT_EQ(video->frames, stream.pictures);
    EXPECT_EQ(sound->codec, "pcm_mulaw");
    EXPECT_EQ(sound->tag, "ulaw");
    EXPECT_EQ(text->codec, "mov_text");

    std::vector<ProbePacket> videoPackets, audioPackets;
    for (const ProbePacket& k : p.packets) {
        if (k.stream == v) videoPackets.push_back(k);
        if (k.stream == a) audioPackets.push_back(k);
    }
    ASSERT_EQ(videoPackets.size(), 60u);
    EXPECT_TRUE(videoPackets[0].key);
    for (size_t k = 0; k < videoPackets.size(); ++k) {
        // One unit of tolerance: kT0 has a fraction of a tick that START cannot hold, and the
        // result is rounded again to the track's units.
        EXPECT_NEAR(videoPackets[k].pts, unitsFromStart(kT0 + 0.04 * k, info.startTicks, video->timeBaseDen),
                    1)
            << k;
        // Pictures 0, 25 and 50 must be marked as key pictures and no others, as players seek by
        // these marks.
        EXPECT_EQ(videoPackets[k].key, k % 25 == 0) << k;
    }
    // Rounded up, so a last piece shorter than 320 bytes still counts: 16000 bytes make 50 packets
    // and 16001 make 51.
    ASSERT_EQ(audioPackets.size(), (audio.size() + 319) / 320);
    // 320 bytes at 8000 bytes a second last 40 ms, hence the step of 0.04. The offset of 0.1 has
    // to survive as the delay before the first sound.
    for (size_t k = 0; k < audioPackets.size(); ++k)
        EXPECT_NEAR(audioPackets[k].pts,
                    unitsFromStart(kT0 + 0.1 + 0.04 * k, info.startTicks, sound->timeBaseDen), 1)
            << k;

    int status = -1;
    EXPECT_EQ(decodeErrors(path, &status), "");
    EXPECT_EQ(status, 0);
    const std::string srt = subtitlesAsSrt(path);
    // The line break in the pattern stops frame 5 from matching frame 59. The first and the last
    // text show that the track covers the whole movie.
    EXPECT_NE(srt.find("frame 0\n"), std::string::npos) << srt;
    EXPECT_NE(srt.find("frame 59\n"), std::string::npos) << srt;

    // Read back: the same units (parameter sets aside), the first exactly on START.
    std::vector<QNLib::MovieSample> entries;
    QNLib::MediaTypePtr mt;
    ASSERT_EQ(QNLib::QuickTime::readMovieFile(file.data(), file.size(), entries, mt), 0);
    ASSERT_TRUE(mt && mt->getIsH264());
    EXPECT_TRUE(QNLib::MediaType::isEqual(mt, stream.mediaType));
    // Indexes of the units that should come back as entries. Types 7 and 8 are left out because
    // the reader returns them in the media type, compared just above.
    std::vector<size_t> expected;
    for (size_t i = 0; i < stream.units.size(); ++i) {
        const int type = stream.units[i][0] & 0x1F;
        if (type != 7 && type != 8) expected.push_back(i);
    }
    // Walks through expected in step with the video entries. A unit too many stops at the ASSERT
    // in the loop, and one too few shows in the comparison after it.
    size_t next = 0;
    for (const QNLib::MovieSample& e : entries) {
        if (e.isAudio) continue;
        ASSERT_LT(next, expected.size());
        const size_t unit = expected[next++];
        AutoVideoSample back = QNLib::QuickTime::createSampleFromEntry(e, mt, file.data(), file.size());
        ASSERT_TRUE(back);
        EXPECT_EQ(Bytes(back->getData(), back->getData() + back->getSize()), stream.units[unit]) << unit;
        // Times read back count from START, so the distance from START to kT0 is added. Slices of
        // one picture share its time: the units of picture 3 are all expected near 0.12 s. The
        // tolerance is one unit of a 90000 Hz clock.
        EXPECT_NEAR(
            e.time,
            0.04 * stream.pictureOfUnit[unit] + (kT0 - QNLib::filetimeToAbsoluteTime(info.startTicks)),
            1.0 / 90000)
            << unit;
    }
    EXPECT_EQ(next, expected.size());
    EXPECT_EQ(entries.front().time, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Slices, H264Movie,
                         testing::Values(H264Case{"OneSlice", "", false},
                                         H264Case{"FourSlices", "slices=4", false},
                                         H264Case{"FourSlicesDelimited", "slices=4", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QtFileFormat, WritesMjpegThatFfprobeReadsAndReadsItBack) {
    QNTest::TempDir dir;
    const std::vector<Bytes> pictures = makeMjpeg(dir.path(), 20);
    ASSERT_EQ(pictures.size(), 20u);
    const SampleList samples = jpegSamples(pictures, kT0);
    QtFileFormat format;
    FileInfo info;
    const Bytes file = writeMovie(format, samples, info);
    const fs::path path = dir.path() / "pictures.mov";
    writeBytes(path, file);
    const Probe p = probe(path);
    // Without audio samples or a subtitle writer there must be no empty tracks, only the video.
    ASSERT_EQ(p.streams.size(), 1u);
    EXPECT_EQ(p.streams[0].codec, "mjpeg");
    EXPECT_EQ(p.streams[0].tag, "jpeg");
    EXPECT_EQ(p.streams[0].frames, 20);
    ASSERT_EQ(p.packets.size(), 20u);
    for (size_t k = 0; k < p.packets.size(); ++k)
        EXPECT_NEAR(p.packets[k].pts,
                    unitsFromStart(kT0 + 0.04 * k, info.startTicks, p.streams[0].timeBaseDen), 1);
    int status = -1;
    EXPECT_EQ(decodeErrors(path, &status), "");
    EXPECT_EQ(status, 0);
    // The creation time is the file's start, to the second.
    std::string created;
    ASSERT_EQ(
        run("ffprobe -v error -show_entries format_tags=creation_time -of csv=p=0 '" + path.string() + "'",
            &created),
        0);
    // The first 19 characters hold the date and the time down to the second; what follows, a
    // fraction or the zone, may be written differently.
    EXPECT_EQ(created.substr(0, 19), QNLib::Util::ticksTo3339Z(info.startTicks).substr(0, 19));

    std::vector<QNLib::MovieSample> entries;
    QNLib::MediaTypePtr mt;
    ASSERT_EQ(QNLib::QuickTime::readMovieFile(file.data(), file.size(), entries, mt), 0);
    ASSERT_EQ(entries.size(), 20u);
    for (size_t k = 0; k < entries.size(); ++k) {
        AutoVideoSample back =
            QNLib::QuickTime::createSampleFromEntry(entries[k], mt, file.data(), file.size());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->sampleType(), QNLib::stJPEG);
        // JPEG pictures must come back byte for byte, with nothing encoded again on the way.
        EXPECT_EQ(Bytes(back->getData(), back->getData() + back->getSize()), pictures[k]);
    }
}

TEST(QtFileFormat, NothingToWriteWithoutVideoAndRefusesAShortBuffer) {
    QNTest::TempDir dir;
    QtFileFormat format;
    SampleList audioOnly;
    mergeAudio(audioOnly, makeMulaw(dir.path(), 0.5), kT0);
    EXPECT_EQ(format.getFileInfo(SampleList()), -1);
    // Audio alone is not a movie: sizing gives -1, writing gives its own code, and the fit call
    // answers 0 even with a gigabyte to fill.
    EXPECT_EQ(format.getFileInfo(audioOnly), -1);
    Bytes buffer(1000);
    EXPECT_EQ(format.writeHeader(audioOnly, buffer.data(), buffer.size()),
              QNLib::QuickTime::kWriteNothingToWrite);
    EXPECT_EQ(format.countSamplesThatFit(audioOnly, 1 << 30), 0u);

    const SampleList pictures = jpegSamples(makeMjpeg(dir.path(), 3), kT0);
    const int64_t size = format.getFileInfo(pictures);
    ASSERT_GT(size, 0);
    Bytes shortBuffer(static_cast<size_t>(size - 1));  // the sanitizer sees any write past it
    EXPECT_EQ(format.writeHeader(pictures, shortBuffer.data(), shortBuffer.size()),
              QNLib::QuickTime::kWriteBufferTooShort);
}

TEST(QtFileFormat, KeepsFilesBelowFourGibibytes) {
    // One 64 MiB picture, listed many times: the list costs 64 MiB of memory whatever its length.
    Bytes big(64u << 20, 0x55);
    // Only the JPEG start marker is real and the rest is filler. That is enough, as these pictures
    // are only sized and never written out or decoded.
    big[0] = 0xFF;
    big[1] = 0xD8;
    AutoVideoSample picture = QNLib::VideoSample::create(QNLib::stJPEG, 320, 240, big);
    picture->setTime(kT0);
    SampleList samples(64, picture);  // exactly 4 GiB of picture data
    QtFileFormat format;
    // The picture data alone reaches 2^32 bytes, so with the headers added the file would pass the
    // limit. Taking one picture away makes it possible again.
    EXPECT_EQ(format.getFileInfo(samples), -1);
    samples.pop_back();
    const int64_t size = format.getFileInfo(samples);
    // 63 pictures are 4227858432 bytes and 2^32 is 4294967296. The size has to lie between the
    // two, as the headers come on top of the data.
    EXPECT_GT(size, int64_t{63} << 26);
    EXPECT_LT(size, int64_t{1} << 32);
    // 14 pictures take 939524096 bytes, which leaves ample room for the headers.
    EXPECT_EQ(format.countSamplesThatFit(samples, 1'000'000'000), 14u);  // 15 pictures are 1006632960 bytes
    EXPECT_EQ(format.countSamplesThatFit(samples, int64_t{1} << 40), 63u);
}

// The export's loop: drop the newest sample while the file is too large.
size_t fitByDropping(const QtFileFormat& format, SampleList list, int64_t limit) {
    // The slow but obvious way, used to check countSamplesThatFit. The list is a copy, so the
    // caller's stays whole. Once the last picture is dropped, getFileInfo gives -1, which ends the
    // loop for any limit from 0 up, and the answer is 0.
    int64_t size = format.getFileInfo(list);
    while (size > limit && !list.empty()) {
        list.pop_back();
        size = format.getFileInfo(list);
    }
    return size <= 0 ? 0 : list.size();
}

TEST(QtFileFormat, FitCallAgreesWithDroppingTheNewestSample) {
    QNTest::TempDir dir;
    const H264Stream stream = makeH264(dir.path(), 12, "slices=4");
    SampleList samples = h264Samples(stream, kT0);
    mergeAudio(samples, makeMulaw(dir.path(), 0.5), kT0 - 0.05, 200);  // some before the first picture
    FrameNumberSubtitles subtitles(kT0);
    QtFileFormat format;
    format.setSubtitleWriter(&subtitles);
    // Limits far too small for a movie, where both ways must answer 0.
    std::vector<int64_t> limits = {0, 1, 100};
    // For every seventh length of the list, the limits just below, at and just above its exact
    // size are tried. An error of one byte in the fit call shows here: at size - 1 those samples
    // must not fit, at size they must.
    for (size_t n = 1; n <= samples.size(); n += 7) {
        const int64_t size =
            format.getFileInfo(SampleList(samples.begin(), samples.begin() + static_cast<long>(n)));
        // The shortest lists may hold only the early audio; their size is -1 and gives no limit to
        // try.
        if (size > 0) limits.insert(limits.end(), {size - 1, size, size + 1});
    }
    // More room than the whole list needs, so nothing may be dropped.
    limits.push_back(format.getFileInfo(samples) + 1000);
    for (int64_t limit : limits)
        EXPECT_EQ(format.countSamplesThatFit(samples, limit), fitByDropping(format, samples, limit)) << limit;
}

// Writes the text in place: no allocation once the string has grown to fit it.
class FixedSubtitles : public QNLib::ISubtitleWriter {
public:
    void getSubtitle(double reftime, std::string& text) override {
        // The remainder keeps the number at eight characters, where the full time would need
        // twelve. The text is then 28 characters long, which fits the buffer with its terminator
        // and keeps its length from one call to the next.
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "Sat Dec  5 %08.2f 2026 CET", std::fmod(reftime, 1e5));
        text.assign(buffer);
    }
};

TEST(QtFileFormat, SizesWithoutAllocating) {
    QNTest::TempDir dir;
    const H264Stream stream = makeH264(dir.path(), 50, "slices=4");
    SampleList samples = h264Samples(stream, kT0);
    mergeAudio(samples, makeMulaw(dir.path(), 2.0), kT0);
    FixedSubtitles subtitles;
    QtFileFormat format;
    format.setSubtitleWriter(&subtitles);
    FileInfo info;
    const int64_t size = format.getFileInfo(samples, info);  // the first call sizes the text buffer
    ASSERT_GT(size, 0);
    // Only the two measured calls stand between switching the counter on and off. The checks come
    // afterwards, as a test macro may allocate and would be counted.
    gAllocations = 0;
    gCountAllocations = true;
    const int64_t again = format.getFileInfo(samples, info);
    // Half the size is a limit that some samples fit and others do not, so the call has to do real
    // work; the two bounds on fit below confirm it.
    const size_t fit = format.countSamplesThatFit(samples, size / 2);
    gCountAllocations = false;
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(again, size);
    EXPECT_GT(fit, 0u);
    EXPECT_LT(fit, samples.size());
    // The counter does see allocations: writing builds the sample tables.
    Bytes file(static_cast<size_t>(size));
    gCountAllocations = true;
    // Without this check, a counter that never counted would let the test pass.
    EXPECT_EQ(format.writeHeader(samples, file.data(), file.size()), 0);
    gCountAllocations = false;
    EXPECT_GT(gAllocations.load(), 0);
}

// One pattern of sample times and the timestamps ffprobe must then report. Expected times are in
// the track's own units, so they show which samples were moved and by how much.
struct TimeCase {
    const char* name;
    std::vector<double> videoTimes;  // from kT0; NaN, infinity and -1 - kT0 stand for broken clocks
    std::vector<double> audioTimes;
    std::vector<int64_t> videoPts;  // ffprobe's, at 1/1000 s (JPEG)
    std::vector<int64_t> audioPts;  // at 1/8000 s
    // Whether one log line about clamping is expected. It is one line for the file, however many
    // samples were moved.
    bool clamped;
};

class TimeRules : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeRules, GiveFfprobeTheseTimes) {
    const TimeCase& c = GetParam();
    // One encoded picture serves all cases run in this process, as only the times matter here.
    static std::vector<Bytes> pictures;
    static QNTest::TempDir dir;
    if (pictures.empty()) pictures = makeMjpeg(dir.path(), 1);
    SampleList samples;
    size_t a = 0;
    for (double v : c.videoTimes) {
        // Puts audio that is earlier than the picture ahead of it; audio at the same time goes
        // after it. Broken clocks have no place in time and count as 0 here. In Steady the order
        // becomes 0, audio at 0.02, then 0.04 and 0.08.
        while (a < c.audioTimes.size() && c.audioTimes[a] < (std::isfinite(v) ? v : 0)) {
            AutoVideoSample s = QNLib::VideoSample::create(QNLib::stAudio, 0, 0, Bytes(80, 0xFF));
            s->setTime(kT0 + c.audioTimes[a++]);
            samples.push_back(s);
        }
        AutoVideoSample s = QNLib::createJpegSampleFromBuffer(pictures[0].data(), pictures[0].size());
        // The value -1 is set as it is, because added to kT0 it would become a valid time one
        // second early. NaN and infinity stay what they are through the addition.
        s->setTime(v == -1 ? -1 : kT0 + v);
        samples.push_back(s);
    }
    // Audio later than the last picture.
    for (; a < c.audioTimes.size(); ++a) {
        AutoVideoSample s = QNLib::VideoSample::create(QNLib::stAudio, 0, 0, Bytes(80, 0xFF));
        s->setTime(kT0 + c.audioTimes[a]);
        samples.push_back(s);
    }
    QtFileFormat format;
    FileInfo info;
    const std::string marker = std::string("time case ") + c.name;
    // The log keeps growing over the cases, so each one writes a marker, and only the text after
    // its last occurrence is searched. Lines from earlier cases would otherwise be counted again.
    QNLib::logError(__FILE__, __LINE__, marker.c_str(), "");
    const Bytes file = writeMovie(format, samples, info);
    const std::string all = QNLib::Logger::getDiagnosticsMessages();
    const std::string logged = all.substr(all.rfind(marker));
    size_t clampLines = 0;
    for (size_t at = logged.find("were clamped"); at != std::string::npos;
         at = logged.find("were clamped", at + 1))
        ++clampLines;
    // SameTime expects no line although its repeated times are moved by one unit; a time that
    // steps back, is broken or jumps too far does give one.
    EXPECT_EQ(clampLines, c.clamped ? 1u : 0u) << logged;
    const fs::path path = fs::path(dir.path()) / (std::string(c.name) + ".mov");
    writeBytes(path, file);
    const Probe p = probe(path);
    std::vector<int64_t> videoPts, audioPts;
    // Sorts packets by the type of their stream, so the order of tracks in the file does not
    // matter.
    for (const ProbePacket& k : p.packets)
        (p.streams[k.stream].type == "video" ? videoPts : audioPts).push_back(k.pts);
    EXPECT_EQ(videoPts, c.videoPts);
    EXPECT_EQ(audioPts, c.audioPts);
}

const double kNaN = std::nan("");
const double kInf = INFINITY;

// In StepsBack the picture at 0.02 follows 0.04 and gets 41, one unit after its predecessor, and
// 0.12 is back on its own time. The three broken clocks in Unset get 1, 2 and 3 in the same way.
// Audio at -0.03 is left out, while 0.01 s becomes 80 at 8000 Hz. A gap of 30000 s is cut to 18000
// s, five hours, and the next picture follows one unit later.
INSTANTIATE_TEST_SUITE_P(
    Clocks, TimeRules,
    testing::Values(
        TimeCase{"Steady", {0, 0.04, 0.08}, {0.02}, {0, 40, 80}, {160}, false},
        TimeCase{"StepsBack", {0, 0.04, 0.02, 0.12}, {}, {0, 40, 41, 120}, {}, true},
        TimeCase{"SameTime", {0, 0.04, 0.04, 0.08}, {0.02, 0.02}, {0, 40, 41, 80}, {160, 161}, false},
        TimeCase{"Unset", {0, -1, kNaN, kInf, 0.2}, {}, {0, 1, 2, 3, 200}, {}, true},
        TimeCase{"AudioBeforeStartLeftOut", {0, 0.04}, {-0.03, 0.0, 0.01}, {0, 40}, {0, 80}, false},
        TimeCase{"GapPastFiveHoursCut", {0, 30000, 30000.04}, {}, {0, 18000000, 18000001}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QtFileFormat, KeepsThePreviewBeforeTheData) {
    QNTest::TempDir dir;
    const SampleList samples = jpegSamples(makeMjpeg(dir.path(), 2), kT0);
    QtFileFormat format;
    const Bytes preview = {'a', 's', 'c', 'd', 1, 2, 3};
    // Set before sizing, since the preview takes up room in the file and moves what comes after
    // it.
    format.setPreview(preview);
    FileInfo info;
    const Bytes file = writeMovie(format, samples, info);
    ASSERT_EQ(info.previewLength, 7);
    // The reported offset and length must lead to exactly the bytes that were set.
    EXPECT_EQ(Bytes(file.begin() + info.previewOffset, file.begin() + info.previewOffset + 7), preview);
    const fs::path path = dir.path() / "preview.mov";
    writeBytes(path, file);
    // The extra bytes must not disturb a normal reader: both pictures are still found at their
    // places.
    EXPECT_EQ(probe(path).packets.size(), 2u);
}

}  // namespace
