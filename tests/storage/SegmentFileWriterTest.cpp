// Streamed segments against ffprobe and ffmpeg, the finishing of segments cut at every kind of
// point, names already taken, and the writer thread's queue.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "QNLib/QuickTime/ISubtitleWriter.h"
#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/QuickTime/QtFileFormat.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/QuickTime/SegmentWriterThread.h"
#include "QNLib/Util/QNTime.h"
#include "tests/storage/QtTestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QtTest;
using namespace QNLib::QuickTime;
using std::chrono::seconds;

// Writes segments from generated H.264 and µ-law samples, directly and through the writer thread,
// and has ffprobe, ffmpeg, our own reader and a script that dumps sample tables judge the files.
// The shared fixture supplies samples stamped from kT0, and a test works in a temporary folder of
// its own. Crash states are made by copying the part and index files of a writer that is still
// open, damaging the copies and passing them to finishCutSegment. Thread tests get their results
// through CloseResult, because the close callback runs on the writer thread.
constexpr double kT0 = 820000000.5;

struct Fixture {
    H264Stream stream;
    SampleList samples;  // four slices a picture, with µ-law audio
};

// Built on the first call and shared by later ones, so the stream is encoded once per process. dir
// is declared before f because the lambda that fills f works in it.
const Fixture& fixture() {
    static QNTest::TempDir dir;
    static Fixture f = [] {
        Fixture x;
        x.stream = makeH264(dir.path(), 75, "slices=4");
        x.samples = h264Samples(x.stream, kT0);
        // The audio lasts as long as the pictures: 75 pictures of 0.04 s make 3.0 s.
        mergeAudio(x.samples, makeMulaw(dir.path(), 3.0), kT0);
        return x;
    }();
    return f;
}

// Takes the first stream to be the video. An ASSERT here ends only this helper and not the calling
// test, which goes on with its own checks.
void expectPlayable(const fs::path& path, int pictures) {
    const Probe p = probe(path);
    ASSERT_GE(p.streams.size(), 1u);
    EXPECT_EQ(p.streams[0].codec, "h264");
    EXPECT_EQ(p.streams[0].frames, pictures);
    ASSERT_FALSE(p.packets.empty());
    EXPECT_TRUE(p.packets[0].key);
    // Starts at a failing value, so a decode that never reports its status cannot pass as 0.
    int status = -1;
    EXPECT_EQ(decodeErrors(path, &status), "") << path;
    EXPECT_EQ(status, 0);
}

uint64_t fileSize(const fs::path& p) {
    return fs::file_size(p);
}

TEST(SegmentFileWriter, StreamsASegmentFfprobeReadsAndKeepsItsIndexUntilAsked) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    const std::string final = (dir.path() / "time__00_00_00_000000000.mov").string();
    const uint64_t start = segmentStartTicks(kT0);
    SegmentFileWriter writer;
    ASSERT_EQ(writer.open(final, start), 0);
    // The refused call must leave the open segment as it was: the samples added next still go into
    // it.
    EXPECT_EQ(writer.open(final, start), kSegmentIoError);  // one segment at a time
    for (const auto& s : f.samples) ASSERT_EQ(writer.addSample(s), 0);
    SegmentSummary summary;
    ASSERT_EQ(writer.close(summary), 0);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(summary.path, final);
    EXPECT_EQ(summary.startTicks, start);
    // Ticks are 100 ns, so a picture of 0.04 s is 400000 of them and 75 pictures end 30000000
    // ticks, or 3 s, after the start.
    EXPECT_EQ(summary.endTicks, start + 75u * 400000u);
    EXPECT_EQ(summary.videoSamples, 75u);
    EXPECT_EQ(summary.fileSize, fileSize(final));
    EXPECT_FALSE(fs::exists(segmentPartPath(final)));
    // The room kept ahead of the data while recording is given back at close.
    struct stat st {};
    ASSERT_EQ(::stat(final.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. Room
    // reserved beyond the end of the file does not show in its size, only here; the 64 KiB leave
    // slack for rounding to whole blocks.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, summary.fileSize + 64 * 1024);
    expectPlayable(final, 75);
    const Probe p = probe(final);
    ASSERT_EQ(p.streams.size(), 2u);
    EXPECT_EQ(p.streams[1].codec, "pcm_mulaw");
    size_t k = 0;
    for (const ProbePacket& packet : p.packets) {
        if (packet.stream != 0) continue;
        // The expected time in units of 1/90000 s from the segment's start: picture 2 lies 0.08 s
        // in, which is 7200. One unit either way allows for rounding. k moves on only for
        // pictures, since audio packets were skipped above.
        const double fromStart = kT0 + 0.04 * static_cast<double>(k++) - QNLib::filetimeToAbsoluteTime(start);
        EXPECT_NEAR(packet.pts, std::llround(fromStart * 90000), 1) << k;
    }
    EXPECT_EQ(k, 75u);

    const Bytes file = QNTest::readBytes(final);
    std::vector<QNLib::MovieSample> entries;
    QNLib::MediaTypePtr mt;
    ASSERT_EQ(readMovieFile(file.data(), file.size(), entries, mt), 0);
    EXPECT_EQ(entries.front().time, 0.0);  // the first picture lands on START

    SegmentSummary described;
    ASSERT_EQ(describeSegmentFile(final, start, described), 0);
    EXPECT_EQ(described.fileSize, summary.fileSize);
    EXPECT_EQ(described.videoSamples, 75u);
    EXPECT_NEAR(static_cast<double>(described.endTicks), static_cast<double>(summary.endTicks), 2.0);

    EXPECT_TRUE(fs::exists(segmentIndexPath(final)));
    EXPECT_EQ(removeSegmentIndex(final), 0);
    EXPECT_FALSE(fs::exists(segmentIndexPath(final)));
    // Removing an index that is already gone succeeds too, so the call can be repeated.
    EXPECT_EQ(removeSegmentIndex(final), 0);
}

// Bytes this process has read through system calls so far.
uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    // The file holds pairs such as "rchar: 1234", and the key is read with its colon. rchar also
    // counts reads served from the page cache, so a file written a moment ago is still measured;
    // memory mappings would not show.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// Recovery describes a renamed segment from its box headers and 'moov' alone: a segment whose
// 'mdat' holds 256 MiB more than its samples (a hole, so the disk holds none of it) is described
// as the segment itself, with a few kilobytes read; a 'moov' that claims more than any segment
// could is refused without being read.
TEST(SegmentFileWriter, DescribesASegmentFromItsIndexAlone) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    const std::string plain = (dir.path() / "plain.mov").string();
    const uint64_t start = segmentStartTicks(kT0);
    SegmentFileWriter writer;
    ASSERT_EQ(writer.open(plain, start), 0);
    for (const auto& s : f.samples) ASSERT_EQ(writer.addSample(s), 0);
    SegmentSummary written;
    ASSERT_EQ(writer.close(written), 0);

    // ftyp, then 'mdat' with a 64-bit size, then 'moov' last.
    const Bytes file = QNTest::readBytes(plain);
    // The first box takes 28 bytes. The next has its 32-bit size at 28, its type at 32 and its
    // 64-bit size at 36.
    ASSERT_EQ(std::string(file.begin() + 32, file.begin() + 36), "mdat");
    uint64_t mdatSize = 0;
    // Box sizes are big-endian, the most significant byte first. The size includes the box's own
    // header, so adding it to 28 gives the offset of the next box.
    for (int i = 0; i < 8; ++i) mdatSize = (mdatSize << 8) | file[36 + i];
    const uint64_t moovAt = 28 + mdatSize;
    ASSERT_EQ(std::string(file.begin() + static_cast<long>(moovAt) + 4,
                          file.begin() + static_cast<long>(moovAt) + 8),
              "moov");
    constexpr uint64_t kHole = 256ull << 20;
    const std::string holed = (dir.path() / "holed.mov").string();
    {
        Bytes head(file.begin(), file.begin() + static_cast<long>(moovAt));
        // Writes the enlarged size back in the same byte order: i = 0 takes the top byte with a
        // shift of 56, i = 7 the lowest with a shift of 0.
        for (int i = 0; i < 8; ++i) head[36 + i] = static_cast<uint8_t>((mdatSize + kHole) >> (56 - 8 * i));
        std::ofstream out(holed, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        // Seeking past the end before writing makes the hole. 'moov' lands exactly where the
        // enlarged 'mdat' ends, and the samples stay at their old offsets, so the sample tables
        // remain true.
        out.seekp(static_cast<std::streamoff>(moovAt + kHole));
        out.write(reinterpret_cast<const char*>(file.data() + moovAt),
                  static_cast<std::streamsize>(file.size() - moovAt));
    }
    ASSERT_EQ(fileSize(holed), file.size() + kHole);

    const uint64_t before = bytesReadSoFar();
    SegmentSummary described;
    ASSERT_EQ(describeSegmentFile(holed, start, described), 0);
    // A limit of 1 MiB against a hole of 256 MiB: reading through 'mdat' would exceed it by far,
    // while the box headers and 'moov' of a 3 s segment fit easily.
    EXPECT_LT(bytesReadSoFar() - before, 1u << 20);
    EXPECT_EQ(described.fileSize, file.size() + kHole);
    EXPECT_EQ(described.videoSamples, written.videoSamples);
    EXPECT_EQ(described.audioSamples, written.audioSamples);
    EXPECT_NEAR(static_cast<double>(described.endTicks), static_cast<double>(written.endTicks), 2.0);

    // A 'moov' header that claims 1 TiB (a damaged file of that size, a hole again).
    const std::string huge = (dir.path() / "huge.mov").string();
    {
        Bytes head(file.begin(), file.begin() + static_cast<long>(moovAt));
        // A 32-bit size of 1 means that a 64-bit size follows the type. Its third byte is 1, which
        // stands for 1 << 40, or 1 TiB.
        const uint8_t moov[16] = {0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0, 1, 0, 0, 0, 0, 0};
        head.insert(head.end(), moov, moov + sizeof moov);
        std::ofstream out(huge, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        // One byte at the very end makes the file as long as the header claims. The box therefore
        // fits into the file, and the refusal has to come from the claimed size itself.
        out.seekp(static_cast<std::streamoff>(moovAt + (1ull << 40) - 1));
        out.put('\0');
    }
    const uint64_t beforeHuge = bytesReadSoFar();
    EXPECT_LT(describeSegmentFile(huge, start, described), 0);
    EXPECT_LT(bytesReadSoFar() - beforeHuge, 1u << 20);
}

TEST(SegmentFileWriter, GivesNameTakenAndRenamesOnRequest) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    const std::string taken = (dir.path() / "a.mov").string();
    writeBytes(taken, Bytes{1, 2, 3});
    SegmentFileWriter writer;
    // Opening succeeds although the final name exists, because the data goes to the part file
    // first; the clash shows only when close gives the file its final name.
    ASSERT_EQ(writer.open(taken, segmentStartTicks(kT0)), 0);
    for (size_t i = 0; i < 200; ++i) ASSERT_EQ(writer.addSample(f.samples[i]), 0);
    SegmentSummary summary;
    EXPECT_EQ(writer.close(summary), kSegmentNameTaken);
    EXPECT_EQ(fileSize(taken), 3u);  // never replaced
    const std::string other = (dir.path() / "b.mov").string();
    // After kSegmentNameTaken the writer still holds the finished segment, so it needs only a new
    // name. The summary is filled in again with the new path.
    ASSERT_EQ(writer.renameTo(other, summary), 0);
    EXPECT_EQ(summary.path, other);
    EXPECT_EQ(summary.fileSize, fileSize(other));
    expectPlayable(other, static_cast<int>(summary.videoSamples));
}

TEST(SegmentFileWriter, RemovesASegmentWithoutAPicture) {
    QNTest::TempDir dir;
    const std::string final = (dir.path() / "c.mov").string();
    SegmentFileWriter writer;
    ASSERT_EQ(writer.open(final, segmentStartTicks(kT0)), 0);
    auto audio = QNLib::VideoSample::create(QNLib::stAudio, 0, 0, Bytes(320, 0xFF));
    audio->setTime(kT0);
    EXPECT_EQ(writer.addSample(audio), 0);
    SegmentSummary summary;
    // Audio is accepted but does not make a segment worth keeping. The close removes the part and
    // the index as well, which the empty folder shows.
    EXPECT_EQ(writer.close(summary), kSegmentNothingToKeep);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A segment as a crash leaves it: the files of an open writer, copied, then cut.
struct Cut {
    const char* name;
    // Takes the part and index files and the offsets where samples begin in the part, with the
    // number of pictures whose bytes end before each; returns the pictures that must be kept.
    int (*apply)(const fs::path& part, const fs::path& index,
                 const std::vector<std::pair<uint64_t, int>>& pictures);
    // What finishCutSegment must return for this cut. When it is not 0, the test ends before the
    // number of pictures from apply is looked at.
    int result;
};

class CutSegment : public testing::TestWithParam<Cut> {};

// Also lengthens a file, filling it with zeros. It returns void because ASSERT_EQ can only be used
// in a function that returns nothing.
void truncateTo(const fs::path& p, uint64_t size) {
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

TEST_P(CutSegment, IsFinishedFromWhatReachedTheDisk) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    const std::string base = (dir.path() / "time__01_02_03_000000000.mov").string();
    const uint64_t start = segmentStartTicks(kT0);
    SegmentFileWriter writer;
    // The writer works under a name of its own, so that abandon below deletes its files and leaves
    // the copies made under base.
    ASSERT_EQ(writer.open(base + ".live", start), 0);
    for (const auto& s : f.samples) ASSERT_EQ(writer.addSample(s), 0);
    fs::copy_file(segmentPartPath(base + ".live"), segmentPartPath(base));
    fs::copy_file(segmentIndexPath(base + ".live"), segmentIndexPath(base));
    writer.abandon();
    EXPECT_FALSE(fs::exists(segmentPartPath(base + ".live")));

    // Where each picture lies, from a finished copy (the last picture was still being collected).
    SegmentSummary whole;
    // Finishing uses up the part file, so the offsets are taken from a second copy and base stays
    // cut for the real run.
    const std::string probeCopy = base + ".whole";
    fs::copy_file(segmentPartPath(base), segmentPartPath(probeCopy));
    fs::copy_file(segmentIndexPath(base), segmentIndexPath(probeCopy));
    ASSERT_EQ(finishCutSegment(probeCopy, probeCopy, whole), 0);
    EXPECT_EQ(whole.videoSamples, 74u);
    std::vector<std::pair<uint64_t, int>> pictures;  // (offset of a picture, pictures before it)
    const Probe wp = probe(probeCopy);
    int count = 0;
    // The packet positions come from the finished movie but are used to cut the part file: the
    // samples keep their offsets when a segment is finished. The first entry is paired with 0, the
    // next with 1, so the number at a picture is what survives a cut there.
    for (const ProbePacket& k : wp.packets)
        if (k.stream == 0) pictures.emplace_back(uint64_t(k.pos), count++);

    const int keep = GetParam().apply(segmentPartPath(base), segmentIndexPath(base), pictures);
    SegmentSummary summary;
    ASSERT_EQ(finishCutSegment(base, base, summary), GetParam().result);
    if (GetParam().result != 0) {
        EXPECT_FALSE(fs::exists(base));
        return;
    }
    const int kept = static_cast<int>(summary.videoSamples);
    // A negative value stands for a cut whose result depends on the last record: a torn audio
    // record leaves all 74 pictures, a torn picture record leaves 73.
    if (keep >= 0)
        EXPECT_EQ(kept, keep);
    else
        EXPECT_TRUE(kept == 73 || kept == 74) << kept;  // the torn record was a picture or audio
    EXPECT_EQ(summary.startTicks, start);
    // The end follows the pictures kept and not those recorded: 40 pictures end 16000000 ticks, or
    // 1.6 s, after the start.
    EXPECT_EQ(summary.endTicks, start + static_cast<uint64_t>(kept) * 400000u);
    EXPECT_EQ(summary.fileSize, fileSize(base));
    EXPECT_FALSE(fs::exists(segmentPartPath(base)));
    expectPlayable(base, kept);
}

// 75 pictures were added, but the writer was copied before its close, when the last one was not
// yet in the index.
int keepAll(const fs::path&, const fs::path&, const std::vector<std::pair<uint64_t, int>>&) {
    return 74;
}

// Each cut becomes a test named after its first field, so the names must be unique and hold only
// letters and digits. The lambdas capture nothing, which lets them convert to the plain function
// pointer in Cut.
INSTANTIATE_TEST_SUITE_P(
    Points, CutSegment,
    testing::Values(
        Cut{"NothingCut", keepAll, 0},
        Cut{"PartCutMidPicture",
            [](const fs::path& part, const fs::path&, const std::vector<std::pair<uint64_t, int>>& p) {
                // The index stays whole, so its records from picture 40 on point past the end of
                // the part. Pictures 0 to 39 are left.
                truncateTo(part, p[40].first + 100);  // picture 40 is cut: 40 stay
                return 40;
            },
            0},
        Cut{"IndexTornMidRecord",
            [](const fs::path&, const fs::path& index, const std::vector<std::pair<uint64_t, int>>&) {
                // Taking 5 bytes from a record of 32 leaves 27, too few for its checksum at bytes
                // 24 to 27.
                truncateTo(index, fs::file_size(index) - 5);  // the last record (audio or picture) is torn
                return -1;
            },
            0},
        Cut{"ZerosWhereDataWasNotWritten",
            [](const fs::path& part, const fs::path&, const std::vector<std::pair<uint64_t, int>>& p) {
                const uint64_t size = fs::file_size(part);
                // Cutting and then lengthening keeps both the size and the index as they were.
                // Record bounds alone would accept every picture, so the loss can be noticed only
                // from the bytes themselves.
                truncateTo(part, p[30].first);
                truncateTo(part, size);  // same size, zeros from picture 30 on
                return 30;
            },
            0},
        Cut{"NoIndex",
            [](const fs::path&, const fs::path& index, const std::vector<std::pair<uint64_t, int>>&) {
                fs::remove(index);
                return 0;
            },
            kSegmentNoFiles},
        Cut{"IndexHeaderDamaged",
            [](const fs::path&, const fs::path& index, const std::vector<std::pair<uint64_t, int>>&) {
                Bytes b = QNTest::readBytes(index);
                b[20] ^= 0xFF;  // START, under the header's CRC
                writeBytes(index, b);
                return 0;
            },
            kSegmentBadIndex},
        Cut{"NoCompletePicture",
            [](const fs::path& part, const fs::path&, const std::vector<std::pair<uint64_t, int>>& p) {
                // Only 10 bytes of the first picture remain, so no picture can be completed
                // although the index is intact.
                truncateTo(part, p[0].first + 10);
                return 0;
            },
            kSegmentNothingToKeep}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FinishCutSegment, GivesNameTakenThenTheSameFileUnderAnotherName) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    const std::string base = (dir.path() / "d.mov").string();
    {
        SegmentFileWriter writer;
        // The scope closes this writer before the copies are finished; abandon removes only the
        // ".live" files.
        ASSERT_EQ(writer.open(base + ".live", segmentStartTicks(kT0)), 0);
        for (size_t i = 0; i < 300; ++i) ASSERT_EQ(writer.addSample(f.samples[i]), 0);
        fs::copy_file(segmentPartPath(base + ".live"), segmentPartPath(base));
        fs::copy_file(segmentIndexPath(base + ".live"), segmentIndexPath(base));
        writer.abandon();
    }
    writeBytes(base, Bytes{9});
    SegmentSummary summary;
    // The refusal must leave the part and its index in place, since both are copied and finished
    // under other names below.
    EXPECT_EQ(finishCutSegment(base, base, summary), kSegmentNameTaken);
    const std::string first = (dir.path() / "first.mov").string();
    const std::string second = (dir.path() / "second.mov").string();
    fs::copy_file(segmentPartPath(base), segmentPartPath(first));  // finished once already
    fs::copy_file(segmentIndexPath(base), segmentIndexPath(first));
    ASSERT_EQ(finishCutSegment(base, second, summary), 0);
    // This copy was taken after the first attempt, so it is finished a second time. The comparison
    // below shows that repeating the work changes no byte, as when a recovery is itself
    // interrupted and started again.
    ASSERT_EQ(finishCutSegment(first, first, summary), 0);
    EXPECT_EQ(QNTest::readBytes(first), QNTest::readBytes(second));
    EXPECT_EQ(fileSize(base), 1u);
}

// Waits for a close result, with a deadline.
struct CloseResult {
    // Must stand before future, which is initialised from it in the order of declaration.
    std::promise<std::pair<int, SegmentSummary>> promise;
    std::future<std::pair<int, SegmentSummary>> future = promise.get_future();
    SegmentWriterThread::CloseCallback callback() {
        // Holds a pointer to this object, so the object has to live until the callback has run. It
        // can run once only, since a second set_value would throw.
        return [this](int rc, const SegmentSummary& s) { promise.set_value({rc, s}); };
    }
    std::pair<int, SegmentSummary> get() {
        EXPECT_EQ(future.wait_for(seconds(60)), std::future_status::ready) << "close result";
        // Moves the result out and leaves the future invalid, so get can be called once for each
        // object.
        return future.get();
    }
};

class FrameNumberSubtitles : public QNLib::ISubtitleWriter {
public:
    void getSubtitle(double reftime, std::string& text) override {
        // Rounding absorbs the floating-point error of the times: kT0 + 1.0 gives "frame 25".
        text = "frame " + std::to_string(std::lround((reftime - kT0) / 0.04));
    }
};

const ProbeStream* streamOfType(const Probe& p, const std::string& type) {
    // The result points into the probe passed in, so the caller must keep that probe for as long
    // as it uses the pointer.
    for (const ProbeStream& s : p.streams)
        if (s.type == type) return &s;
    return nullptr;
}

// A streamed segment with a text track carries the texts and times the whole-file writer gives
// the same samples, whether written directly or through the writer thread.
TEST(SegmentFileWriter, StreamsTheTextTrackOfTheWholeFileWriter) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    FrameNumberSubtitles texts;
    QtFileFormat format;
    // The format is given the address of texts, which is declared earlier and so outlives it.
    format.setSubtitleWriter(&texts);
    FileInfo info;
    // The first call works out the size and fills info; writeHeader then needs both, with a buffer
    // of exactly that size.
    const int64_t size = format.getFileInfo(f.samples, info);
    ASSERT_GT(size, 0);
    Bytes whole(static_cast<size_t>(size));
    ASSERT_EQ(format.writeHeader(f.samples, whole.data(), whole.size(), info), 0);
    const fs::path wholePath = dir.path() / "whole.mov";
    writeBytes(wholePath, whole);
    const std::string expectedSrt = subtitlesAsSrt(wholePath);
    // Makes sure that the reference holds the first and the last text. Otherwise two files without
    // any text would compare as equal further down.
    ASSERT_NE(expectedSrt.find("frame 0\n"), std::string::npos) << expectedSrt;
    ASSERT_NE(expectedSrt.find("frame 74\n"), std::string::npos) << expectedSrt;

    const uint64_t start = segmentStartTicks(kT0);
    ASSERT_EQ(info.startTicks, start);
    // The same samples go both ways, and one set of checks after the branch applies to either
    // result.
    for (const bool throughThread : {false, true}) {
        SCOPED_TRACE(throughThread ? "writer thread" : "writer");
        const std::string final = (dir.path() / (throughThread ? "thread.mov" : "direct.mov")).string();
        auto subtitles = std::make_shared<FrameNumberSubtitles>();
        SegmentSummary summary;
        if (throughThread) {
            SegmentWriterThread thread("test");
            const auto id = thread.openSegment(final, start, subtitles);
            for (const auto& s : f.samples) ASSERT_EQ(thread.addSample(id, s), 0);
            CloseResult closed;
            thread.closeSegment(id, closed.callback());
            const auto [code, got] = closed.get();
            ASSERT_EQ(code, 0);
            summary = got;
        } else {
            SegmentFileWriter writer;
            ASSERT_EQ(writer.open(final, start, subtitles), 0);
            for (const auto& s : f.samples) ASSERT_EQ(writer.addSample(s), 0);
            ASSERT_EQ(writer.close(summary), 0);
        }
        EXPECT_EQ(summary.fileSize, fileSize(final));
        EXPECT_EQ(summary.videoSamples, 75u);
        EXPECT_EQ(summary.endTicks, info.endTicks);
        expectPlayable(final, 75);
        const Probe p = probe(final);
        const ProbeStream* sound = streamOfType(p, "audio");
        const ProbeStream* text = streamOfType(p, "subtitle");
        ASSERT_TRUE(sound && text);
        EXPECT_EQ(sound->codec, "pcm_mulaw");
        EXPECT_EQ(text->codec, "mov_text");
        EXPECT_EQ(subtitlesAsSrt(final), expectedSrt);

        // The texts are not in the index: what recovery would make of these files has no text
        // track, but every picture and the sound.
        const fs::path copy = dir.path() / "copy.mov";
        // Puts the finished movie back under the part name beside its index, as if it had still to
        // be recovered. The second round overwrites what the first one may have left.
        fs::copy_file(final, segmentPartPath(copy.string()), fs::copy_options::overwrite_existing);
        fs::copy_file(segmentIndexPath(final), segmentIndexPath(copy.string()),
                      fs::copy_options::overwrite_existing);
        SegmentSummary finished;
        ASSERT_EQ(finishCutSegment(copy.string(), copy.string(), finished), 0);
        EXPECT_EQ(finished.videoSamples, 75u);
        EXPECT_EQ(finished.audioSamples, summary.audioSamples);
        expectPlayable(copy, 75);
        EXPECT_EQ(streamOfType(probe(copy), "subtitle"), nullptr);
        // The next round finishes a segment under this same name and would get kSegmentNameTaken
        // if the file were still there.
        fs::remove(copy);
        fs::remove(segmentIndexPath(copy.string()));
    }
}

TEST(SegmentWriterThread, WritesInterleavedSegmentsOfTwoCameras) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    SegmentWriterThread thread("test");
    const std::string a = (dir.path() / "a.mov").string(), b = (dir.path() / "b.mov").string();
    const auto idA = thread.openSegment(a, segmentStartTicks(kT0));
    const auto idB = thread.openSegment(b, segmentStartTicks(kT0));
    for (const auto& s : f.samples) {
        ASSERT_EQ(thread.addSample(idA, s), 0);
        // Only the first camera gets the audio. The zero audio count of the second one below shows
        // that samples do not stray between segments sharing a thread.
        if (s->sampleType() == QNLib::stH264) {
            ASSERT_EQ(thread.addSample(idB, s), 0);
        }
    }
    CloseResult ra, rb;
    thread.closeSegment(idA, ra.callback());
    thread.closeSegment(idB, rb.callback());
    const auto [codeA, summaryA] = ra.get();
    const auto [codeB, summaryB] = rb.get();
    EXPECT_EQ(codeA, 0);
    EXPECT_EQ(codeB, 0);
    EXPECT_GT(summaryA.audioSamples, 0u);
    EXPECT_EQ(summaryB.audioSamples, 0u);
    // The id ends with its close: a late sample is refused and does not reopen the segment.
    EXPECT_EQ(thread.addSample(idA, f.samples[0]), kSegmentNotOpen);
    expectPlayable(a, 75);
    expectPlayable(b, 75);
}

TEST(SegmentWriterThread, RefusesWhenTheQueueIsFullAndEndsAtTheLastCompletePicture) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    SegmentThreadSettings settings;
    settings.maxQueuedSamples = 100;
    SegmentWriterThread thread("test", settings);
    // Lets the writer thread go on however the test ends, before the thread is joined.
    struct Release {
        std::promise<void> promise;
        bool done = false;
        // The flag allows an explicit call followed by the one from the destructor; setting a
        // promise twice would throw. Being declared after the thread, this object is destroyed
        // first and frees it before the join.
        void go() {
            if (!done) promise.set_value();
            done = true;
        }
        ~Release() { go(); }
    } release;
    std::shared_future<void> released = release.promise.get_future().share();
    // A first segment whose close callback holds the writer thread, so that the queue fills.
    const auto blocker = thread.openSegment((dir.path() / "blocker.mov").string(), segmentStartTicks(kT0));
    ASSERT_EQ(thread.addSample(blocker, f.samples[0]), 0);
    std::promise<void> holding;
    thread.closeSegment(blocker, [&](int, const SegmentSummary&) {
        holding.set_value();
        released.wait();
    });
    // Filling the queue may begin only when the writer thread is known to be held, or it would
    // take samples out meanwhile and the point of refusal would vary.
    ASSERT_EQ(holding.get_future().wait_for(seconds(60)), std::future_status::ready);

    const std::string path = (dir.path() / "full.mov").string();
    const auto id = thread.openSegment(path, segmentStartTicks(kT0));
    size_t refusedAt = 0;
    std::vector<size_t> video;  // the indexes of the stream's units in f.samples order
    for (size_t i = 0; i < f.samples.size(); ++i) {
        if (f.samples[i]->sampleType() != QNLib::stH264) continue;
        const int rc = thread.addSample(id, f.samples[i]);
        if (rc == kSegmentQueueFull) {
            // video holds the units accepted so far, so its size is the position in the stream of
            // the first one refused.
            refusedAt = video.size();
            break;
        }
        ASSERT_EQ(rc, 0);
        video.push_back(i);
    }
    // Exactly maxQueuedSamples units fit, so the waiting open of this segment takes no place among
    // them.
    ASSERT_EQ(refusedAt, 100u);
    EXPECT_EQ(thread.addSample(id, f.samples.back()), kSegmentQueueFull);
    // Has to come before waiting for the result: the held thread could neither write the queued
    // samples nor run the second callback.
    release.go();
    CloseResult result;
    thread.closeSegment(id, result.callback());
    const auto [code, summary] = result.get();
    ASSERT_EQ(code, 0);
    // Unit 100 of the stream would have continued or opened a picture: only pictures whose units
    // all came are kept.
    int complete = 0;
    for (int p = 0; p < f.stream.pictures; ++p) {
        size_t last = 0;
        for (size_t u = 0; u < f.stream.units.size(); ++u)
            if (f.stream.pictureOfUnit[u] == p) last = u;
        // The units are numbered from 0 and 0 to 99 were accepted. A picture whose last unit is 99
        // counts, one whose last unit is 100 does not.
        if (last < refusedAt) ++complete;
    }
    EXPECT_EQ(summary.videoSamples, static_cast<uint32_t>(complete));
    expectPlayable(path, complete);
}

TEST(SegmentWriterThread, ReportsAFailedOpenAndFinishesOpenSegmentsWhenDestroyed) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    const std::string kept = (dir.path() / "kept.mov").string();
    {
        SegmentWriterThread thread("test");
        // Opening happens on the writer thread, so an id comes back even for a folder that does
        // not exist. flush waits until the attempt has failed, after which adding is refused and
        // the close reports the reason.
        const auto bad =
            thread.openSegment((dir.path() / "missing" / "x.mov").string(), segmentStartTicks(kT0));
        thread.flush();
        EXPECT_EQ(thread.addSample(bad, f.samples[0]), kSegmentNotOpen);
        CloseResult result;
        thread.closeSegment(bad, result.callback());
        EXPECT_EQ(result.get().first, kSegmentIoError);

        const auto id = thread.openSegment(kept, segmentStartTicks(kT0));
        // The segment is left open on purpose: the thread's destructor at the end of the scope has
        // to finish it and give it its final name.
        for (size_t i = 0; i < 200; ++i) ASSERT_EQ(thread.addSample(id, f.samples[i]), 0);
    }
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_GT(probe(kept).streams.size(), 0u);
}

TEST(SegmentWriterThread, LeavesASegmentWhoseNameIsTakenForRecovery) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();
    const std::string taken = (dir.path() / "taken.mov").string();
    writeBytes(taken, Bytes{7});
    {
        SegmentWriterThread thread("test");
        const auto id = thread.openSegment(taken, segmentStartTicks(kT0));
        for (size_t i = 0; i < 200; ++i) ASSERT_EQ(thread.addSample(id, f.samples[i]), 0);
        CloseResult result;
        thread.closeSegment(id, result.callback());
        // Nobody asks for another name after this, so the destructor must neither delete the
        // finished segment nor replace the file that holds the name.
        EXPECT_EQ(result.get().first, kSegmentNameTaken);
    }  // the owner went away without renaming
    ASSERT_TRUE(fs::exists(segmentPartPath(taken)));
    ASSERT_TRUE(fs::exists(segmentIndexPath(taken)));
    const std::string next = (dir.path() / "next.mov").string();
    SegmentSummary summary;
    // What the thread left behind is enough to finish the segment under a free name, with the
    // one-byte file untouched.
    ASSERT_EQ(finishCutSegment(taken, next, summary), 0);
    EXPECT_EQ(fileSize(taken), 1u);
    expectPlayable(next, static_cast<int>(summary.videoSamples));
}

}  // namespace

namespace {

// The sample tables of each track as tests/storage/qt_tables.py reads them.
struct TrackTables {
    std::string handler;
    long samples = 0;
    long chunks = 0;
    // The size of the track's sample tables, not of its samples.
    long bytes = 0;
};
std::vector<TrackTables> sampleTables(const fs::path& movie) {
    std::string out, err;
    EXPECT_EQ(run("/usr/bin/python3 " + quote(QNTest::sourceDir() / "tests/storage/qt_tables.py") + " " +
                      quote(movie),
                  &out, &err),
              0)
        << err;
    std::vector<TrackTables> tracks;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        TrackTables t;
        // Room for the four characters that %4s may store and the terminating zero.
        char handler[8] = {};
        // Lines that do not give all four values are skipped, so a change in the script's output
        // shows up as a missing track.
        if (std::sscanf(line.c_str(), "%4s samples=%ld chunks=%ld bytes=%ld", handler, &t.samples, &t.chunks,
                        &t.bytes) == 4) {
            t.handler = handler;
            tracks.push_back(t);
        }
    }
    return tracks;
}
const TrackTables* tablesOf(const std::vector<TrackTables>& tracks, const std::string& handler) {
    // The pointer leads into tracks. Callers therefore keep the vector in a variable of its own
    // and do not pass a temporary.
    for (const TrackTables& t : tracks)
        if (t.handler == handler) return &t;
    return nullptr;
}

// Every sample of the file where ffprobe finds it: the entries of our own reader (one a sample)
// against ffprobe's packets, stream by stream.
void expectSamplesWhereFfprobeFindsThem(const fs::path& path) {
    std::vector<QNLib::MovieSample> entries;
    QNLib::MediaTypePtr type;
    uint64_t size = 0;
    ASSERT_EQ(readMovieIndex(path.string(), entries, type, size), 0);
    // Index 0 is video and 1 is audio on both sides, which relies on the file holding its video
    // track first and its sound second. A text track comes later and is left out.
    std::vector<std::pair<int64_t, int64_t>> ours[2], theirs[2];
    for (const QNLib::MovieSample& e : entries)
        ours[e.isAudio ? 1 : 0].emplace_back(static_cast<int64_t>(e.offset), e.size);
    const Probe p = probe(path);
    for (const ProbePacket& k : p.packets)
        if (k.stream < 2) theirs[k.stream].emplace_back(k.pos, k.size);
    for (int s = 0; s < 2; ++s) {
        // Our reader and ffprobe may list the samples in different orders, so both lists are
        // sorted by offset and then size before they are compared.
        std::sort(ours[s].begin(), ours[s].end());
        std::sort(theirs[s].begin(), theirs[s].end());
        EXPECT_EQ(ours[s], theirs[s]) << "stream " << s;
    }
}

// A segment's samples go into chunks of about a second, each track's own (the audio waits for
// the end of the pictures' chunk), so 'stco' holds a few offsets where 'stsz' holds a size a
// sample; ffprobe and our reader find every sample where it was written.
TEST(SegmentFileWriter, GroupsTheSamplesOfEachTrackIntoChunksOfAboutASecond) {
    QNTest::TempDir dir;
    const Fixture& f = fixture();  // 3 s: 75 pictures, 3 s of audio in 40 ms blocks
    const std::string final = (dir.path() / "chunks.mov").string();
    SegmentFileWriter writer;
    ASSERT_EQ(writer.open(final, segmentStartTicks(kT0), std::make_shared<FrameNumberSubtitles>()), 0);
    for (const auto& s : f.samples) ASSERT_EQ(writer.addSample(s), 0);
    SegmentSummary summary;
    ASSERT_EQ(writer.close(summary), 0);
    const std::vector<TrackTables> tracks = sampleTables(final);
    const TrackTables* video = tablesOf(tracks, "vide");
    const TrackTables* audio = tablesOf(tracks, "soun");
    const TrackTables* text = tablesOf(tracks, "sbtl");
    ASSERT_TRUE(video && audio && text);
    EXPECT_EQ(video->samples, 75);
    // 75 pictures at 25 a second fill three chunks of about 25 each, where one chunk for each
    // sample would give 75.
    EXPECT_EQ(video->chunks, 3);
    EXPECT_EQ(text->samples, 75);
    EXPECT_EQ(text->chunks, 3);
    EXPECT_GE(audio->samples, 74);
    EXPECT_GE(audio->chunks, 3);
    // The audio chunks need not break where the pictures' do, so one more for the remainder is
    // accepted.
    EXPECT_LE(audio->chunks, 4);
    expectSamplesWhereFfprobeFindsThem(final);
    expectPlayable(final, 75);
    EXPECT_NE(subtitlesAsSrt(final).find("frame 74"), std::string::npos);
}

// The video track's tables beside those of `ffmpeg -c copy` for the same stream (10 s of 25
// pictures a second): within 1.2 times their size.
TEST(SegmentFileWriter, VideoTablesAreNoLargerThanFfmpegsByMoreThanATenth) {
    QNTest::TempDir dir;
    const H264Stream stream = makeH264(dir.path(), 250);
    const fs::path raw = dir.path() / "raw.h264";
    writeBytes(raw, stream.annexB);
    const fs::path theirs = dir.path() / "ffmpeg.mov";
    std::string err;
    // A raw H.264 file carries no container times, so the rate is stated for the input. Copying
    // without encoding again keeps the samples the same, and only the tables differ.
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -r 25 -i " + quote(raw) + " -c copy " + quote(theirs), nullptr,
                  &err),
              0)
        << err;
    const std::string ours = (dir.path() / "ours.mov").string();
    SegmentFileWriter writer;
    ASSERT_EQ(writer.open(ours, segmentStartTicks(kT0)), 0);
    for (const auto& s : h264Samples(stream, kT0)) ASSERT_EQ(writer.addSample(s), 0);
    SegmentSummary summary;
    ASSERT_EQ(writer.close(summary), 0);
    const std::vector<TrackTables> a = sampleTables(ours), b = sampleTables(theirs);
    const TrackTables* mine = tablesOf(a, "vide");
    const TrackTables* ffmpeg = tablesOf(b, "vide");
    ASSERT_TRUE(mine && ffmpeg);
    // The sizes below compare fairly only when both files describe the same number of samples.
    EXPECT_EQ(mine->samples, ffmpeg->samples);
    std::printf(
        "video sample tables, 10 s at 25 pictures a second: ours %ld bytes (%ld chunks), ffmpeg %ld bytes "
        "(%ld chunks)\n",
        mine->bytes, mine->chunks, ffmpeg->bytes, ffmpeg->chunks);
    EXPECT_LE(static_cast<double>(mine->bytes), 1.2 * static_cast<double>(ffmpeg->bytes));
}

// Files of the layout written before the samples were grouped (tests/storage/data/README.md):
// the reader, the description and ffmpeg read the finished one as they did; the cut one is
// finished by the recovery (its pictures and sound stay interleaved as written, so its chunks stay
// one sample each) into a file that plays.
TEST(OldLayoutSegment, StillReadsRecoversAndPlays) {
    QNTest::TempDir dir;
    const fs::path old = dir.path() / "old_layout.mov";
    // The tests work on copies in the temporary folder, because finishing a cut segment renames
    // its files and must not touch the stored data.
    fs::copy_file(QNTest::dataFile("storage", "old_layout.mov"), old);
    ASSERT_EQ(sampleTables(old).at(0).chunks, 50);  // one sample a chunk, as written then
    const Bytes file = QNTest::readBytes(old);
    std::vector<QNLib::MovieSample> entries;
    QNLib::MediaTypePtr type;
    ASSERT_EQ(readMovieFile(file.data(), file.size(), entries, type), 0);
    ASSERT_TRUE(type && type->getIsH264());
    EXPECT_EQ(type->getWidth(), 160);
    size_t audio = 0;
    for (const QNLib::MovieSample& e : entries) {
        // Adds 1 for an audio entry and 0 for a picture. Every entry must also give a sample,
        // which proves that its offset and size lie within the file.
        audio += e.isAudio;
        QNLib::AutoVideoSample s = createSampleFromEntry(e, type, file.data(), file.size());
        ASSERT_TRUE(s);
    }
    EXPECT_EQ(audio, 50u);
    const uint64_t start = segmentStartTicks(820000000.5);
    SegmentSummary described;
    ASSERT_EQ(describeSegmentFile(old.string(), start, described), 0);
    EXPECT_EQ(described.videoSamples, 50u);
    EXPECT_EQ(described.audioSamples, 50u);
    // 50 pictures of 400000 ticks make 20000000, or 2 s.
    EXPECT_EQ(described.endTicks, start + 50u * 400000u);
    expectPlayable(old, 50);
    expectSamplesWhereFfprobeFindsThem(old);
    EXPECT_NE(subtitlesAsSrt(old).find("frame 49"), std::string::npos);

    const std::string cut = (dir.path() / "old_layout_cut.mov").string();
    fs::copy_file(QNTest::dataFile("storage", "old_layout_cut.mov.part"), segmentPartPath(cut));
    fs::copy_file(QNTest::dataFile("storage", "old_layout_cut.mov.part.idx"), segmentIndexPath(cut));
    SegmentSummary finished;
    ASSERT_EQ(finishCutSegment(cut, cut, finished), 0);
    EXPECT_EQ(finished.startTicks, start);
    // Three quarters of 50 pictures is 37.5, and the bound of 36 leaves room for one that was
    // still being collected at the cut.
    EXPECT_GE(finished.videoSamples, 36u);  // three quarters of the samples had been added
    EXPECT_EQ(finished.fileSize, fileSize(cut));
    expectPlayable(cut, static_cast<int>(finished.videoSamples));
    expectSamplesWhereFfprobeFindsThem(cut);
}

}  // namespace
