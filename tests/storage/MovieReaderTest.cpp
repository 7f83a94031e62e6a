// The movie reader against files ffmpeg writes ('moov' last, faststart, B-frames, AAC, µ-law
// chunks, co64) entry by entry with ffprobe's packets, against our own files with 1-, 2- and
// 4-byte NAL lengths, and the codes it gives damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/QuickTime/QtFileFormat.h"
#include "tests/storage/QtTestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QtTest;
using QNLib::MovieSample;

constexpr double kT0 = 820000000.0;

// Runs ffmpeg through the shell with args as written; only the output path is quoted here. A
// failure is recorded with ffmpeg's message, but the path is returned all the same, so the caller
// goes on.
fs::path ffmpeg(const fs::path& dir, const std::string& name, const std::string& args) {
    const fs::path out = dir / name;
    std::string err;
    EXPECT_EQ(run("ffmpeg -v error -y " + args + " " + quote(out), nullptr, &err), 0) << err;
    return out;
}

// The entries hold offsets and sizes into file, not the data, so createSampleFromEntry must later
// be given the same bytes.
std::vector<MovieSample> readEntries(const Bytes& file, QNLib::MediaTypePtr& mt) {
    std::vector<MovieSample> entries;
    EXPECT_EQ(QNLib::QuickTime::readMovieFile(file.data(), file.size(), entries, mt), 0);
    return entries;
}

// Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// What the reader should give for ffprobe's packets: video packets cut into their NAL units
// (4-byte lengths, parameter sets left out), audio packets as they are, each with its dts.
void expectedEntries(const Probe& p, const Bytes& file, std::vector<MovieSample>& video,
                     std::vector<MovieSample>& audio) {
    // The first stream of each type is taken. With no such stream the index stays -1, which
    // matches no packet, and that list stays empty.
    int v = -1, a = -1;
    for (size_t i = 0; i < p.streams.size(); ++i) {
        if (p.streams[i].type == "video" && v < 0) v = static_cast<int>(i);
        if (p.streams[i].type == "audio" && a < 0) a = static_cast<int>(i);
    }
    for (const ProbePacket& k : p.packets) {
        if (k.stream == a) audio.push_back(MovieSample{uint64_t(k.pos), uint32_t(k.size), k.dtsTime, true});
        if (k.stream != v) continue;
        // Steps from length field to length field. A packet at 1000 of 60 bytes with units of 20
        // and 32 bytes gives offsets 1004 and 1028 and ends at 1060.
        for (int64_t at = k.pos; at < k.pos + k.size;) {
            const uint32_t length = be32(&file[static_cast<size_t>(at)]);
            // The low five bits of a unit's first byte are its type. Types 7 and 8 are the SPS and
            // PPS, which the reader hands over in the media type and not as entries.
            const int type = file[static_cast<size_t>(at) + 4] & 0x1F;
            if (type != 7 && type != 8)
                // Pictures read back at their presentation times (B-frames: decoding time and
                // composition offset).
                video.push_back(MovieSample{uint64_t(at + 4), length, k.ptsTime, false});
            at += 4 + length;
        }
    }
}

// The size check comes first because the loop indexes both lists by one counter. It returns from
// this function only; the calling test carries on.
void expectSameEntries(const std::vector<MovieSample>& ours, const std::vector<MovieSample>& expected,
                       const char* what) {
    ASSERT_EQ(ours.size(), expected.size()) << what;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].offset, expected[i].offset) << what << " " << i;
        EXPECT_EQ(ours[i].size, expected[i].size) << what << " " << i;
        // ffprobe prints times with six decimals, so an exact comparison would fail on rounding
        // alone.
        EXPECT_NEAR(ours[i].time, expected[i].time, 2e-6) << what << " " << i;
    }
}

struct FfmpegFile {
    const char* name;
    const char* file;
    const char* args;  // IN is the raw H.264 stream
    // When set, the file is rewritten by qt_rewrite.py before it is read. Writers normally use
    // 64-bit chunk offsets only in very large files, and this gets them in a small one.
    bool co64;
};

class ReaderAgainstFfprobe : public testing::TestWithParam<FfmpegFile> {};

TEST_P(ReaderAgainstFfprobe, GivesFfprobesPacketsUnitByUnit) {
    QNTest::TempDir dir;
    const H264Stream stream = makeH264(dir.path(), 50);
    const fs::path raw = dir.path() / "raw.h264";
    writeBytes(raw, stream.annexB);
    std::string args = GetParam().args;
    // Each round searches again from the start of the string, so the quoted path put in must not
    // contain IN itself. Cases that generate their own pictures have no IN and pass through
    // unchanged.
    for (size_t at; (at = args.find("IN")) != std::string::npos;) args.replace(at, 2, quote(raw));
    fs::path path = ffmpeg(dir.path(), GetParam().file, args);
    if (GetParam().co64) {
        const fs::path wide = dir.path() / ("co64-" + std::string(GetParam().file));
        std::string err;
        ASSERT_EQ(run("/usr/bin/python3 " + quote(QNTest::sourceDir() / "tests/storage/qt_rewrite.py") +
                          " co64 " + quote(path) + " " + quote(wide),
                      nullptr, &err),
                  0)
            << err;
        path = wide;
    }
    const Bytes file = QNTest::readBytes(path);
    if (GetParam().co64) ASSERT_NE(std::search(file.begin(), file.end(), "co64", "co64" + 4), file.end());
    const Probe p = probe(path);
    std::vector<MovieSample> video, audio;
    expectedEntries(p, file, video, audio);

    QNLib::MediaTypePtr mt;
    const std::vector<MovieSample> entries = readEntries(file, mt);
    ASSERT_TRUE(mt && mt->getIsH264());
    EXPECT_EQ(mt->getWidth(), 320);
    std::vector<MovieSample> ourVideo, ourAudio;
    // Split by kind because expectedEntries builds one list for each stream. How the two are
    // interleaved is checked separately below.
    for (const MovieSample& e : entries) (e.isAudio ? ourAudio : ourVideo).push_back(e);
    expectSameEntries(ourVideo, video, "video");
    expectSameEntries(ourAudio, audio, "audio");
    // In time order, but for B-frames: in decoding order, shown less than a second before the
    // picture sent ahead of them.
    for (size_t i = 1; i < entries.size(); ++i) {
        // With two B-frames at 25 pictures a second, a picture shown at 0.12 s can be followed by
        // one shown at 0.04 s: 0.08 s back, which is accepted. A step back of a second or more
        // fails, and so does an audio entry that goes back at all.
        const bool bframe = !entries[i].isAudio && entries[i].time < entries[i - 1].time &&
                            entries[i - 1].time - entries[i].time < 1.0;
        if (!bframe) EXPECT_LE(entries[i - 1].time, entries[i].time) << i;
    }
    for (const MovieSample& e : entries) {
        QNLib::AutoVideoSample s = QNLib::QuickTime::createSampleFromEntry(e, mt, file.data(), file.size());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->sampleType(), e.isAudio ? QNLib::stAudio : QNLib::stH264);
    }
}

// The two cases with sound turn B-frames off with -bf 0, so their pictures are shown in decoding
// order and the audio is the only thing that differs from a plain file.
INSTANTIATE_TEST_SUITE_P(
    Files, ReaderAgainstFfprobe,
    testing::Values(
        FfmpegFile{"MovMoovLast", "copy.mov", "-r 25 -f h264 -i IN -c copy", false},
        FfmpegFile{"Mp4Faststart", "fast.mp4", "-r 25 -f h264 -i IN -c copy -movflags +faststart", false},
        FfmpegFile{"Co64", "copy.mov", "-r 25 -f h264 -i IN -c copy", true},
        FfmpegFile{
            "BFrames", "bframes.mp4",
            "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 50 -c:v libx264 -bf 2 -pix_fmt yuv420p",
            false},
        FfmpegFile{
            "Aac", "aac.mp4",
            "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v libx264 "
            "-bf 0 -pix_fmt yuv420p -c:a aac",
            false},
        FfmpegFile{
            "MulawChunks", "mulaw.mov",
            "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=8000 -t 2 -c:v libx264 "
            "-bf 0 -pix_fmt yuv420p -c:a pcm_mulaw -ar 8000",
            false}),
    [](const auto& info) { return std::string(info.param.name); });

// Our own file of small pictures whose NAL units fit a 1-byte length.
Bytes smallMovie(const fs::path& dir) {
    // A 1-byte length can describe at most 255 bytes. Slices limited to 200 bytes, tiny pictures
    // and coarse quality keep the units below that.
    H264Stream stream = makeH264(dir, 30, "slice-max-size=200", false, 64, 64, "-crf 40");
    // x264's SEI (its settings as text) is the one unit too long for a 1-byte length.
    for (size_t i = stream.units.size(); i-- > 0;) {
        // Type 6 is SEI. The loop runs from the last unit to the first, so an erase moves only
        // units that were already looked at.
        if ((stream.units[i][0] & 0x1F) != 6) continue;
        stream.units.erase(stream.units.begin() + static_cast<long>(i));
        // pictureOfUnit runs parallel to units; without the same erase, later units would be given
        // another picture's time.
        stream.pictureOfUnit.erase(stream.pictureOfUnit.begin() + static_cast<long>(i));
    }
    QNLib::QuickTime::SampleList samples = h264Samples(stream, kT0);
    // 8000 bytes are one second of µ-law at 8000 Hz, and 0xFF is its silence.
    mergeAudio(samples, Bytes(8000, 0xFF), kT0, 200);
    QNLib::QuickTime::QtFileFormat format;
    Bytes file(static_cast<size_t>(format.getFileInfo(samples)));
    EXPECT_EQ(format.writeHeader(samples, file.data(), file.size()), 0);
    return file;
}

TEST(MovieReader, ReadsNalLengthsOfOneTwoAndFourBytes) {
    QNTest::TempDir dir;
    const Bytes original = smallMovie(dir.path());
    const fs::path path = dir.path() / "small.mov";
    writeBytes(path, original);
    QNLib::MediaTypePtr mt;
    const std::vector<MovieSample> base = readEntries(original, mt);
    // Guards the comparisons below against passing on an almost empty list.
    ASSERT_GT(base.size(), 100u);
    for (int n : {1, 2, 4}) {
        // Each width is made from the same source file, so one rewrite never builds on another.
        const fs::path out = dir.path() / ("length" + std::to_string(n) + ".mov");
        std::string err;
        ASSERT_EQ(run("/usr/bin/python3 " + quote(QNTest::sourceDir() / "tests/storage/qt_rewrite.py") +
                          " nal-length " + std::to_string(n) + " " + quote(path) + " " + quote(out),
                      nullptr, &err),
                  0)
            << err;
        const Bytes file = QNTest::readBytes(out);
        QNLib::MediaTypePtr type;
        const std::vector<MovieSample> entries = readEntries(file, type);
        ASSERT_EQ(entries.size(), base.size()) << n;
        EXPECT_TRUE(QNLib::MediaType::isEqual(type, mt));
        for (size_t i = 0; i < entries.size(); ++i) {
            // Rewriting the lengths leaves the timing alone, so the times must match exactly.
            // Offsets are not compared, as narrower length fields move the data.
            EXPECT_EQ(entries[i].time, base[i].time) << n << " " << i;
            const auto a =
                QNLib::QuickTime::createSampleFromEntry(entries[i], type, file.data(), file.size());
            const auto b =
                QNLib::QuickTime::createSampleFromEntry(base[i], mt, original.data(), original.size());
            ASSERT_TRUE(a && b);
            // Compares the contents of the two samples, which must not depend on how wide the
            // length field in the file was.
            EXPECT_EQ(Bytes(a->getData(), a->getData() + a->getSize()),
                      Bytes(b->getData(), b->getData() + b->getSize()))
                << n << " " << i;
        }
    }
}

// Damage done to one of our files, and the code it must give.
struct Damage {
    const char* name;
    // A plain function pointer: the lambdas in the list below convert to it because they capture
    // nothing. It edits the bytes in place and may shorten the file.
    void (*apply)(Bytes& file);
    int code;
};

// Finds the first place where the four letters occur and returns the start of the box, which is
// its size field 4 bytes earlier: letters at 36 give 32. The search does not parse boxes, so the
// letters must not occur earlier in the file.
size_t boxAt(const Bytes& file, const char* type) {
    const auto it = std::search(file.begin(), file.end(), type, type + 4);
    EXPECT_NE(it, file.end()) << type;
    return static_cast<size_t>(it - file.begin()) - 4;
}

// Big-endian, as box sizes and table entries are stored; the counterpart of be32.
void put32(Bytes& f, size_t at, uint32_t v) {
    f[at] = uint8_t(v >> 24);
    f[at + 1] = uint8_t(v >> 16);
    f[at + 2] = uint8_t(v >> 8);
    f[at + 3] = uint8_t(v);
}

class DamagedMovie : public testing::TestWithParam<Damage> {};

TEST_P(DamagedMovie, GivesItsCode) {
    // The movie is encoded once for all cases run in this process. Each case damages its own copy,
    // so the cases do not affect one another.
    static QNTest::TempDir dir;
    static const Bytes pristine = smallMovie(dir.path());
    Bytes file = pristine;
    GetParam().apply(file);
    std::vector<MovieSample> entries;
    QNLib::MediaTypePtr mt;
    EXPECT_EQ(QNLib::QuickTime::readMovieFile(file.data(), file.size(), entries, mt), GetParam().code);
    // A file that fails must not leave a partial list behind, even when the damage is met late, as
    // with a bad chunk offset.
    EXPECT_TRUE(entries.empty());
}

// Writing at offset 4 renames a box and keeps its size, so the boxes around it still line up.
// Offset 16 comes after size, type, version and one more field: in stsc and stco it is the first
// table entry, in stsz the sample count. NalPastSample follows the first chunk offset into the
// data and overwrites the unit length found there.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedMovie,
    testing::Values(
        Damage{"NoMoov", [](Bytes& f) { std::memcpy(&f[boxAt(f, "moov") + 4], "free", 4); }, -1},
        Damage{"NoVideoTrack", [](Bytes& f) { std::memcpy(&f[boxAt(f, "vide") + 4], "text", 4); }, -2},
        Damage{"MoovPastEnd", [](Bytes& f) { f.resize(boxAt(f, "moov") + 200); }, -3},
        Damage{"BoxOfSizeZeroInside", [](Bytes& f) { put32(f, boxAt(f, "mvhd"), 0); }, -3},
        Damage{"BoxOfSizeOneInside", [](Bytes& f) { put32(f, boxAt(f, "mvhd"), 1); }, -3},
        Damage{"ChildPastParent", [](Bytes& f) { put32(f, boxAt(f, "stsd"), 0x7FFFFFFF); }, -3},
        Damage{"Fragmented", [](Bytes& f) { std::memcpy(&f[boxAt(f, "trak") + 4], "mvex", 4); }, -4},
        Damage{"UnknownVideoEntry", [](Bytes& f) { std::memcpy(&f[boxAt(f, "avc1") + 4], "hev1", 4); }, -4},
        Damage{"NoSampleSizes", [](Bytes& f) { std::memcpy(&f[boxAt(f, "stsz") + 4], "xxxx", 4); }, -5},
        Damage{"StscNotFromChunkOne", [](Bytes& f) { put32(f, boxAt(f, "stsc") + 16, 2); }, -5},
        Damage{"StszCountPastBox", [](Bytes& f) { put32(f, boxAt(f, "stsz") + 16, 0x40000000); }, -3},
        Damage{"OffsetPastFile", [](Bytes& f) { put32(f, boxAt(f, "stco") + 16, 0xFFFFFF00); }, -3},
        Damage{"NalPastSample", [](Bytes& f) { put32(f, be32(&f[boxAt(f, "stco") + 16]), 0x00FFFFFF); }, -3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
