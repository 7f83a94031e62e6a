// Video samples: the key-frame rule, the H.264 and JPEG factories (the picture search on
// ffmpeg-made pictures and on hand-made marker layouts), and the three stored forms.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "tests/support/TestSupport.h"

using QNLib::AutoVideoSample;
using QNLib::MediaType;
using QNLib::MediaTypePtr;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Half-open: the byte at `to` is left out. Nothing is checked, so callers must keep from <= to <=
// b.size().
Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

// A marker segment: FF, the marker, the 16-bit length (which counts itself), the payload.
Bytes segment(uint8_t marker, const Bytes& payload) {
    // The 9-byte frame header payload gives 11, written 00 0B. The field has 16 bits, so a payload
    // may hold at most 65,533 bytes, which also limits the thumbnail picture embedded below.
    const size_t length = payload.size() + 2;
    return cat({Bytes{0xFF, marker, uint8_t(length >> 8), uint8_t(length)}, payload});
}

const Bytes kSOI{0xFF, 0xD8};
const Bytes kEOI{0xFF, 0xD9};
// A baseline frame header of 32 x 16 pixels, one component.
const Bytes kSof = segment(0xC0, {8, 0, 16, 0, 32, 1, 1, 0x11, 0});
// The length covers only this scan header. The coded data after it has no length of its own, so a
// search can find its end only by looking for a marker.
const Bytes kSos = segment(0xDA, {1, 1, 0, 0, 63, 0});

// The parameter sets are the same for every size, so a width or height read back from a sample
// comes from these two fields.
MediaTypePtr videoType(int width, int height) {
    QNLib::H264MediaType h;
    h.width = width;
    h.height = height;
    h.sprop1 = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00};
    h.sprop2 = {0x68, 0xCE, 0x3C, 0x80};
    return MediaType::createH264(h);
}

// The reference value, taken from zlib directly and not from the sample under test.
uint32_t zlibCrc(const Bytes& b) {
    return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// Pictures made once by ffmpeg for the whole suite.
class VideoSampleTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QNTest::TempDir>();
        // Ends in "size=" so that each command continues with its picture size. The commands need
        // ffmpeg on the search path.
        const std::string ffmpeg = "ffmpeg -v error -y -f lavfi -i testsrc=size=";
        const std::string jpeg = " -frames:v 1 -c:v mjpeg -pix_fmt yuvj420p -f image2 ";
        const auto large = dir_->path() / "large.jpg";
        const auto small = dir_->path() / "small.jpg";
        const auto png = dir_->path() / "picture.png";
        ASSERT_EQ(std::system((ffmpeg + "160x120" + jpeg + large.string()).c_str()), 0);
        ASSERT_EQ(std::system((ffmpeg + "80x60" + jpeg + small.string()).c_str()), 0);
        ASSERT_EQ(std::system((ffmpeg + "64x48 -frames:v 1 -c:v png -f image2 " + png.string()).c_str()), 0);
        // Held in memory, so that tests can cut and join the pictures freely without changing the
        // files.
        large_ = QNTest::readBytes(large);
        small_ = QNTest::readBytes(small);
        png_ = QNTest::readBytes(png);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::unique_ptr<QNTest::TempDir> dir_;
    static Bytes large_;  // 160 x 120
    static Bytes small_;  // 80 x 60
    static Bytes png_;    // 64 x 48
};

std::unique_ptr<QNTest::TempDir> VideoSampleTest::dir_;
Bytes VideoSampleTest::large_;
Bytes VideoSampleTest::small_;
Bytes VideoSampleTest::png_;

}  // namespace

TEST(VideoSampleKeyFrameTest, OnlyIdrUnitsOfH264SamplesAreKeyFrames) {
    const MediaTypePtr mt = videoType(320, 240);
    struct Case {
        const char* name;
        Bytes data;
        bool key;
    };
    // The unit type is the low five bits of the first byte: 0x41 gives 1, 0x65 gives 5, 0x6E gives
    // 14, 0x74 gives 20. For types 14 and 20 bit 0x40 of the second byte decides: 191 is 0xBF with
    // the bit clear, 192 is 0xC0 with it set. The last case has the IDR type but no second byte,
    // and is not a key frame.
    const Case cases[] = {
        {"non-IDR slice", {0x41, 0x9A}, false},
        {"IDR slice", {0x65, 0x88}, true},
        {"prefix unit, idr_flag clear", {0x6E, 191}, false},
        {"prefix unit, idr_flag set", {0x6E, 192}, true},
        {"MVC slice, idr_flag set", {0x74, 192}, true},
        {"MVC slice, idr_flag clear", {0x74, 191}, false},
        {"SPS", {0x67, 0x42}, false},
        {"one byte", {0x65}, false},
    };
    for (const auto& c : cases) {
        const AutoVideoSample s = QNLib::createH264Sample(c.data.data(), c.data.size(), mt);
        EXPECT_EQ(s->isKeyFrame(), c.key) << c.name;
    }
    // The same bytes as the IDR slice above, but in a JPEG sample: the sample type must be looked
    // at before the data.
    const AutoVideoSample jpeg = QNLib::VideoSample::create(QNLib::stJPEG, 1, 1, Bytes{0x65, 0x88});
    EXPECT_FALSE(jpeg->isKeyFrame());
}

TEST(VideoSampleKeyFrameTest, H264SampleCopiesItsBytesAndCarriesItsType) {
    const MediaTypePtr mt = videoType(352, 288);
    Bytes data{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const AutoVideoSample s = QNLib::createH264Sample(data.data(), data.size(), mt);
    // Changes the source after the sample is made. A sample that only pointed at it would show 'x'
    // below and, its CRC being made on first use, a different CRC too.
    data[0] = 'x';
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sampleType(), QNLib::stH264);
    EXPECT_EQ(Bytes(s->getData(), s->getData() + s->getSize()),
              Bytes({'1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    EXPECT_EQ(s->getCrc32(), 0xCBF43926u);  // the standard CRC-32 check value of "123456789"
    // Compares pointers: the sample shares the media type object and does not clone it.
    EXPECT_EQ(s->getMediaType().get(), mt.get());
    EXPECT_EQ(s->getWidth(), 352);
    EXPECT_EQ(s->getHeight(), 288);
    // A new sample has a negative time until one is set, so 0 remains usable as a real time.
    EXPECT_LT(s->getTime(), 0);
    EXPECT_EQ(s->getSequence(), 0u);
    EXPECT_FALSE(QNLib::createH264Sample(nullptr, 4, mt));

    // Copies share the one sample; the last one to go destroys it (the leak checker sees the rest).
    AutoVideoSample copy(s.get());
    AutoVideoSample other = copy;
    // Self-assignment must not release the sample before taking it again. The handle built from
    // the raw pointer has to join the existing count; a second count would destroy the sample
    // twice.
    other = other;
    copy = AutoVideoSample();
    EXPECT_EQ(other.get(), s.get());
}

// The CRC is made on first use: threads that ask at once all get the value, later calls the same,
// and samples made without one (raw pictures) report 0.
TEST(VideoSampleCrcTest, CrcIsComputedOnFirstUseOnAnyThreadAndKept) {
    // One mebibyte, so that computing the CRC takes long enough for the threads to overlap.
    Bytes data(1 << 20);
    // i * 131 alone repeats every 256 bytes; the shifted term changes the pattern every 512. Byte
    // 0 is 0 and byte 512 is 1, so swapped or repeated blocks would change the CRC.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    const uint32_t want = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    const AutoVideoSample s = QNLib::createH264Sample(data.data(), data.size(), videoType(352, 288));
    ASSERT_TRUE(s);
    // Sized before any thread starts and never resized, so each thread can write its own element
    // without a lock.
    std::vector<uint32_t> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&s, &seen, t] { seen[t] = s->getCrc32(); });
    // Joining makes the threads' writes visible here; reading `seen` earlier would be a data race.
    for (auto& t : threads) t.join();
    for (const uint32_t crc : seen) EXPECT_EQ(crc, want);
    EXPECT_EQ(s->getCrc32(), want);

    const AutoVideoSample raw = QNLib::VideoSample::create(QNLib::stGray, 2, 1, Bytes{1, 2});
    EXPECT_EQ(raw->getCrc32(), 0u);
    // Until this call 0 stands for "no CRC kept"; the call computes one for a sample made without
    // it.
    raw->keepCrc32();
    // The temporary vector lives to the end of the full expression, so its data is still valid
    // inside crc32.
    EXPECT_EQ(raw->getCrc32(), static_cast<uint32_t>(crc32(0, Bytes{1, 2}.data(), 2)));
    raw->keepCrc32();  // a second call keeps the value
    EXPECT_EQ(raw->getCrc32(), static_cast<uint32_t>(crc32(0, Bytes{1, 2}.data(), 2)));
}
#ifndef NDEBUG
TEST(VideoSampleDeathTest, H264SampleNeedsAnH264MediaType) {
    // This style runs the test program anew for each death check, which does not depend on forking
    // a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes data{0x65, 0x88};
    const MediaTypePtr raw = MediaType::createRaw(320, 240);
    // The pattern is the text of the assertion itself, so rewording that condition breaks the
    // test. The assertion exists only without NDEBUG, hence the surrounding #ifndef.
    EXPECT_DEATH(QNLib::createH264Sample(data.data(), data.size(), MediaTypePtr()),
                 "mt && mt->getIsH264\\(\\)");
    EXPECT_DEATH(QNLib::createH264Sample(data.data(), data.size(), raw), "mt && mt->getIsH264\\(\\)");
}
#endif

TEST_F(VideoSampleTest, JpegSearchFindsTheFirstCompletePicture) {
    // Holds near misses: FF before 00 and before FF, and D8 and D9 without an FF in front. It also
    // ends in FF, so the bytes at the join read FF FF D8, and the picture must start at the second
    // FF, offset 10.
    const Bytes junk{0x00, 0x12, 0xFF, 0x00, 0xFF, 0xFF, 0x34, 0xD8, 0xD9, 0xFF};
    // The thumbnail is a whole JPEG with its own start and end markers inside an APP1 segment. The
    // search has to jump over it by the segment's length, or it would stop at the inner end marker
    // or report 80 x 60.
    const Bytes exif = cat({kSOI, segment(0xE1, cat({Bytes{'E', 'x', 'i', 'f', 0, 0}, small_})),
                            slice(large_, 2, large_.size())});
    // Each FF here must leave the scan open: FF 00 is a data byte, FF D3 a restart marker, and the
    // two last ones are fill before the FF of the end marker.
    const Bytes scanData{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xFF};  // stuffing, restart, fill
    const Bytes stuffed = cat({kSOI, kSof, kSos, scanData, kEOI});
    // The table between the scans ends the first scan but not the picture, so the search has to go
    // back to reading segments by length.
    const Bytes multiScan =
        cat({kSOI, kSof, kSos, Bytes{1, 2, 3}, segment(0xC4, {0, 1, 2}), kSos, Bytes{4, 5}, kEOI});
    const Bytes commentEnd = cat({kSOI, segment(0xFE, {'a', 0xFF, 0xD9, 'b'}), kSof, kSos, Bytes{7}, kEOI});
    // Exactly 50 bytes: 2 + 2 + 46. The same buffer one byte shorter must give nothing, which pins
    // the minimum. With no frame header the size is reported as 0 x 0.
    const Bytes bare = cat({kSOI, kEOI, Bytes(46, 0)});
    const Bytes padding(40, 0);  // the hand-made pictures are smaller than the 50 bytes searched at least

    struct Case {
        const char* name;
        Bytes buffer;
        bool found;
        size_t start;
        size_t end;
        int width;
        int height;
    };
    // When a candidate proves incomplete, the search goes on to a later start marker. In the third
    // case the false start claims a segment of 65,535 bytes, which runs past the end, so the
    // picture at offset 6 is taken. The cut cases need a large picture of at least 2000 bytes,
    // since slice checks nothing.
    const Case cases[] = {
        {"one picture", large_, true, 0, large_.size(), 160, 120},
        {"junk before", cat({junk, large_}), true, junk.size(), junk.size() + large_.size(), 160, 120},
        {"a start marker whose segment runs past the end",
         cat({Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF}, large_}), true, 6, 6 + large_.size(), 160, 120},
        {"two pictures", cat({large_, small_}), true, 0, large_.size(), 160, 120},
        {"cut in the scan data, then a picture", cat({slice(large_, 0, 2000), small_}), true, 2000,
         2000 + small_.size(), 80, 60},
        {"cut in a table, then a picture", cat({slice(large_, 0, 0x50), small_}), true, 0x50,
         0x50 + small_.size(), 80, 60},
        {"cut short", slice(large_, 0, large_.size() - 1), false, 0, 0, 0, 0},
        {"EXIF thumbnail", exif, true, 0, exif.size(), 160, 120},
        {"stuffing, restart and fill bytes in scan data", cat({stuffed, padding}), true, 0, stuffed.size(),
         32, 16},
        {"two scans", cat({multiScan, padding}), true, 0, multiScan.size(), 32, 16},
        {"end marker in a comment", cat({commentEnd, padding}), true, 0, commentEnd.size(), 32, 16},
        {"no frame header, 50 bytes", bare, true, 0, 4, 0, 0},
        {"49 bytes", slice(bare, 0, 49), false, 0, 0, 0, 0},
        {"no start marker", Bytes(200, 0xFF), false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Not an expected start in any case, so a call that leaves the outputs unwritten is
        // noticed.
        size_t start = 99;
        size_t end = 99;
        const AutoVideoSample s =
            QNLib::createJpegSampleFromBuffer(c.buffer.data(), c.buffer.size(), &start, &end);
        ASSERT_EQ(bool(s), c.found) << c.name;
        if (!s) continue;
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
        EXPECT_EQ(s->sampleType(), QNLib::stJPEG);
        EXPECT_EQ(s->getWidth(), c.width) << c.name;
        EXPECT_EQ(s->getHeight(), c.height) << c.name;
        // The sample must hold the picture alone: junk in front or padding behind would change
        // both the bytes and the CRC.
        const Bytes picture = slice(c.buffer, c.start, c.end);
        EXPECT_EQ(Bytes(s->getData(), s->getData() + s->getSize()), picture) << c.name;
        EXPECT_EQ(s->getCrc32(), zlibCrc(picture)) << c.name;
    }
}

namespace {

// Builds the stored H.264 form: a 4-byte magic and six 32-bit numbers, 28 bytes in all, then SPS,
// PPS and data without gaps. The defaults are valid, so a test changes only the field it wants
// wrong.
struct Stored {
    std::string magic = "ascd";
    uint32_t version = 1;
    uint32_t width = 640;
    uint32_t height = 480;
    Bytes sps{0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00};
    Bytes pps{0x68, 0xCE, 0x3C, 0x80};
    Bytes data{0x65, 0x88, 0x84, 0x00, 0x33};
    // Lengths written into the header; by default those of the parts.
    int64_t spsLength = -1;
    // 64 bits and signed, so that -1 can mean "use the real size" while any 32-bit value, even
    // 0xFFFFFFFF, can still be written.
    int64_t ppsLength = -1;
    int64_t dataLength = -1;

    Bytes bytes() const {
        Bytes b(magic.begin(), magic.end());
        auto le32 = [&](uint32_t v) {
            // Lowest byte first: 640 is 0x280 and becomes 80 02 00 00.
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        };
        le32(version);
        le32(width);
        le32(height);
        le32(uint32_t(spsLength < 0 ? sps.size() : spsLength));
        le32(uint32_t(ppsLength < 0 ? pps.size() : ppsLength));
        le32(uint32_t(dataLength < 0 ? data.size() : dataLength));
        return cat({b, sps, pps, data});
    }
};

}  // namespace

TEST_F(VideoSampleTest, StoredH264FormGivesTheSampleWithItsMediaType) {
    const Stored stored;
    const Bytes bytes = stored.bytes();
    // 28 + 6 + 4 + 5 = 43 bytes. The lengths in the malformed cases are chosen against this total.
    ASSERT_EQ(bytes.size(), 28 + stored.sps.size() + stored.pps.size() + stored.data.size());
    const AutoVideoSample s = QNLib::deserializeSample(bytes.data(), bytes.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sampleType(), QNLib::stH264);
    EXPECT_TRUE(s->isKeyFrame());
    EXPECT_EQ(Bytes(s->getData(), s->getData() + s->getSize()), stored.data);
    EXPECT_EQ(s->getCrc32(), zlibCrc(stored.data));
    ASSERT_TRUE(s->getMediaType() && s->getMediaType()->getIsH264());
    EXPECT_EQ(s->getMediaType()->getH264()->sprop1, stored.sps);
    EXPECT_EQ(s->getMediaType()->getH264()->sprop2, stored.pps);
    // The size comes from the header's width and height fields.
    EXPECT_EQ(s->getWidth(), 640);
    EXPECT_EQ(s->getHeight(), 480);
}

TEST_F(VideoSampleTest, MalformedStoredFormsGiveNothing) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Starts from a valid form and applies one change, so a refusal can be traced to that change.
    auto with = [](auto change) {
        Stored s;
        change(s);
        return s.bytes();
    };
    // Against the 43 bytes present, the lengths reach 28 + 40 = 68, 28 + 6 + 20 = 54 and, one too
    // far, 28 + 6 + 4 + 6 = 44. Three lengths of 0xFFFFFFFF plus 28 wrap to 25 in 32-bit
    // arithmetic, which would seem to fit, so the sum needs a wider type or a check at each step.
    // Swapping the sets keeps all lengths right, so only a look at their contents can refuse it.
    const Case cases[] = {
        {"27 bytes", slice(Stored().bytes(), 0, 27)},
        {"version 2", with([](Stored& s) { s.version = 2; })},
        {"SPS length past the end", with([](Stored& s) { s.spsLength = 40; })},
        {"PPS length past the end", with([](Stored& s) { s.ppsLength = 20; })},
        {"data length past the end", with([](Stored& s) { s.dataLength = 6; })},
        {"lengths that wrap around",
         with([](Stored& s) { s.spsLength = s.ppsLength = s.dataLength = 0xFFFFFFFF; })},
        {"PPS in place of the SPS", with([](Stored& s) { std::swap(s.sps, s.pps); })},
        {"no data", with([](Stored& s) { s.data.clear(); })},
        {"negative width", with([](Stored& s) { s.width = 0x80000000u; })},
        {"neither form nor picture", Bytes(100, 0x5A)},
        {"truncated picture", slice(large_, 0, 3000)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(QNLib::deserializeSample(c.bytes.data(), c.bytes.size())) << c.name;
    EXPECT_FALSE(QNLib::deserializeSample(nullptr, 100));
}

TEST_F(VideoSampleTest, StoredPicturesAreReadByTheirSignature) {
    const AutoVideoSample png = QNLib::deserializeSample(png_.data(), png_.size());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->sampleType(), QNLib::stPNG);
    EXPECT_EQ(png->getWidth(), 64);
    EXPECT_EQ(png->getHeight(), 48);
    EXPECT_EQ(Bytes(png->getData(), png->getData() + png->getSize()), png_);

    // The picture lies between 16 bytes in front and 8 behind, and the sample must contain
    // neither. The PNG sample above, in contrast, keeps the whole buffer.
    const Bytes framed = cat({Bytes(16, 0x20), large_, Bytes(8, 0)});
    const AutoVideoSample jpeg = QNLib::deserializeSample(framed.data(), framed.size());
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->sampleType(), QNLib::stJPEG);
    EXPECT_EQ(jpeg->getWidth(), 160);
    EXPECT_EQ(jpeg->getHeight(), 120);
    EXPECT_EQ(Bytes(jpeg->getData(), jpeg->getData() + jpeg->getSize()), large_);
}
