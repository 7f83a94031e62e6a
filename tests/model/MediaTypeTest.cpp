// Media types: equality rules, the checks of the H.264 factory, codec set-up data in both
// layouts, the members that read samples, and the invariants the H.264 constructor asserts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"

using QNLib::H264MediaType;
using QNLib::MediaType;
using QNLib::MediaTypePtr;
using Bytes = std::vector<uint8_t>;

namespace {

// A NAL unit of the given type and length: header, profile-like bytes, then a counting filler.
Bytes nal(uint8_t header, size_t length) {
    // For an SPS, bytes 1 to 3 are what getProfileLevelId is expected to return, so a test that
    // builds a unit here knows its profile bytes in advance.
    Bytes b{header, 0x4D, 0x40, 0x1F};
    // resize shortens as well as grows: length 2 leaves only the header and 0x4D, which is how the
    // tests get the shortest accepted PPS.
    b.resize(length);
    // The filler runs 0x14, 0x15 and so on. It would first reach zero at index 240, so at the
    // lengths used here no start code can appear inside a unit.
    for (size_t i = 4; i < length; ++i) b[i] = static_cast<uint8_t>(0x10 + i);
    return b;
}

// Fills the struct without checking it, so tests can also hand createH264 or the constructor
// parameter sets that break the rules. The default sets are valid ones.
H264MediaType h264(int width, int height, Bytes sps = nal(0x67, 10), Bytes pps = nal(0x68, 4)) {
    H264MediaType h;
    h.width = width;
    h.height = height;
    h.sprop1 = std::move(sps);
    h.sprop2 = std::move(pps);
    return h;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A four-byte start code is the three-byte one with a zero in front, so a search for the short
// form finds both. The extra zero then lies at the end of the unit before it.
const Bytes kStart4{0, 0, 0, 1};
const Bytes kStart3{0, 0, 1};

// An AVC decoder configuration record with one SPS and one PPS; the lengths may lie.
Bytes avcC(const Bytes& sps, const Bytes& pps, size_t spsLength, size_t ppsLength) {
    // The profile bytes are copied from the SPS, which therefore needs at least four bytes. 0xE1
    // carries an SPS count of 1 in its low five bits, and the length follows with the high byte
    // first: 10 becomes 0x00, 0x0A.
    Bytes b{1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(spsLength >> 8), uint8_t(spsLength)};
    b.insert(b.end(), sps.begin(), sps.end());
    // The leading 1 is the number of PPS units. A reader finds this byte only by skipping
    // spsLength bytes, so a false SPS length shifts everything read from here on.
    b.insert(b.end(), {1, uint8_t(ppsLength >> 8), uint8_t(ppsLength)});
    b.insert(b.end(), pps.begin(), pps.end());
    return b;
}

}  // namespace

TEST(MediaTypeTest, EqualityFollowsKindSizeAndParameterSets) {
    const MediaTypePtr raw = MediaType::createRaw(320, 240);
    const MediaTypePtr sameRaw = MediaType::createRaw(320, 240);
    const MediaTypePtr otherRaw = MediaType::createRaw(640, 480);
    const MediaTypePtr video = MediaType::createH264(h264(320, 240));
    const MediaTypePtr sameVideo = MediaType::createH264(h264(320, 240));
    Bytes sps = nal(0x67, 10);
    // Turns the last filler byte from 0x19 into 0x18. Header and length stay valid, so the factory
    // still accepts the set and only a comparison of the contents can tell the two apart.
    sps[9] ^= 1;
    const MediaTypePtr otherSps = MediaType::createH264(h264(320, 240, sps));
    Bytes pps = nal(0x68, 4);
    pps[3] ^= 1;
    const MediaTypePtr otherPps = MediaType::createH264(h264(320, 240, nal(0x67, 10), pps));
    const MediaTypePtr otherSize = MediaType::createH264(h264(640, 480));
    const MediaTypePtr none;

    struct Case {
        const char* name;
        const MediaTypePtr& a;
        const MediaTypePtr& b;
        bool equal;
    };
    // A null pointer counts as equal to a raw type but not to an H.264 one. Both orders are listed
    // because isEqual must give the same answer whichever side is null.
    const Case cases[] = {
        {"both null", none, none, true},
        {"null and raw", none, raw, true},
        {"raw and null", raw, none, true},
        {"null and H.264", none, video, false},
        {"H.264 and null", video, none, false},
        {"same object", video, video, true},
        {"raw of one size", raw, sameRaw, true},
        {"raw of two sizes", raw, otherRaw, false},
        {"raw and H.264 of one size", raw, video, false},
        {"H.264 and raw of one size", video, raw, false},
        {"equal H.264", video, sameVideo, true},
        {"SPS differs in one byte", video, otherSps, false},
        {"PPS differs in one byte", video, otherPps, false},
        {"H.264 of two sizes", video, otherSize, false},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaType::isEqual(c.a, c.b), c.equal) << c.name;
    // Unlike isEqual, the member needs an object on both sides, so the null rows can't be repeated
    // with it.
    EXPECT_TRUE(video->equals(*sameVideo));
    EXPECT_FALSE(video->equals(*raw));
}

TEST(MediaTypeTest, CreateH264RefusesInvalidParameterSets) {
    struct Case {
        const char* name;
        Bytes sps;
        Bytes pps;
        bool valid;
    };
    // The rows sit on the limits: an SPS of 5 bytes passes and one of 4 fails, a PPS of 2 passes
    // and one of 1 fails. The type is the low five bits of the header, so 0x67 gives 7, 0x68 gives
    // 8 and 0x65 gives 5. The swapped sets are both long enough and fail on type alone.
    const Case cases[] = {
        {"valid", nal(0x67, 5), nal(0x68, 2), true},
        {"4-byte SPS", nal(0x67, 4), nal(0x68, 4), false},
        {"1-byte PPS", nal(0x67, 10), Bytes{0x68}, false},
        {"swapped", nal(0x68, 10), nal(0x67, 10), false},
        {"SPS of another NAL type", nal(0x65, 10), nal(0x68, 4), false},
        {"empty", Bytes{}, Bytes{}, false},
    };
    for (const auto& c : cases) {
        const MediaTypePtr mt = MediaType::createH264(h264(352, 288, c.sps, c.pps));
        // Refusal shows as a null pointer. The assertion ends the test on a mismatch, so the
        // members below are read only from a type that exists.
        ASSERT_EQ(bool(mt), c.valid) << c.name;
        if (!mt) continue;
        EXPECT_TRUE(mt->getIsH264() && !mt->isRaw()) << c.name;
        EXPECT_EQ(mt->getWidth(), 352);
        EXPECT_EQ(mt->getHeight(), 288);
        EXPECT_EQ(mt->getH264()->sprop1, c.sps);
    }
    const MediaTypePtr raw = MediaType::createRaw(80, 60);
    EXPECT_TRUE(raw->isRaw());
    // A raw type has no parameter sets, so callers must check getH264 for null before they read
    // sprop1 or sprop2.
    EXPECT_EQ(raw->getH264(), nullptr);
}

TEST(MediaTypeTest, ProfileLevelIdIsTheThreeBytesAfterTheSpsHeader) {
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(h264(0, 0).getProfileLevelId(), (Bytes{0x4D, 0x40, 0x1F}));
}

TEST(MediaTypeTest, FromH264ExtradataReadsBothLayouts) {
    const Bytes sps = nal(0x67, 10);
    const Bytes pps = nal(0x68, 4);
    const Bytes sei = nal(0x06, 6);
    struct Case {
        const char* name;
        Bytes data;
        bool valid;
        Bytes sprop2;  // expected PPS part when valid
    };
    // In the Annex B rows sprop1 ends before the next start code and loses trailing zeros, while
    // sprop2 runs to the end of the data, later units included. In the record rows the lengths
    // must fit: an SPS length of 14 swallows the 10 real bytes and 4 of the 7 behind them, which
    // leaves a count and a length but no PPS byte.
    const Case cases[] = {
        {"Annex B", cat({kStart4, sps, kStart4, pps}), true, pps},
        {"Annex B without the second start code", cat({kStart4, sps, pps}), false, {}},
        {"Annex B keeps what follows the PPS", cat({kStart4, sps, kStart4, pps, kStart4, sei}), true,
         cat({pps, kStart4, sei})},
        {"Annex B with three-byte start codes", cat({kStart3, sps, kStart3, pps}), true, pps},
        {"Annex B as libavformat writes it", cat({kStart3, sps, kStart4, pps}), true, pps},
        {"Annex B with trailing zeros after the SPS", cat({kStart4, sps, Bytes{0, 0}, kStart4, pps}), true,
         pps},
        {"Annex B of PPS then SPS", cat({kStart4, pps, kStart4, sps}), false, {}},
        {"start code alone", kStart4, false, {}},
        {"record", avcC(sps, pps, sps.size(), pps.size()), true, pps},
        {"record whose PPS length reaches past the end",
         avcC(sps, pps, sps.size(), pps.size() + 1),
         false,
         {}},
        {"record whose SPS length leaves no PPS byte", avcC(sps, pps, sps.size() + 4, pps.size()), false, {}},
        {"record whose SPS length is 65535", avcC(sps, pps, 0xFFFF, pps.size()), false, {}},
        {"record of version 0",
         [&] {
             Bytes b = avcC(sps, pps, sps.size(), pps.size());
             // Only the version byte changes, so nothing else can cause the refusal. With 0x4D
             // next, the data doesn't open with a start code either.
             b[0] = 0;
             return b;
         }(),
         false,
         {}},
        {"eight bytes", Bytes{1, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0, 0}, false, {}},
    };
    for (const auto& c : cases) {
        // The size comes from the arguments, not from the SPS, whose filler describes no picture.
        const MediaTypePtr mt = MediaType::fromH264Extradata(c.data.data(), c.data.size(), 1280, 720);
        ASSERT_EQ(bool(mt), c.valid) << c.name;
        if (!mt) continue;
        EXPECT_EQ(mt->getH264()->sprop1, sps) << c.name;
        EXPECT_EQ(mt->getH264()->sprop2, c.sprop2) << c.name;
        EXPECT_EQ(mt->getWidth(), 1280);
        EXPECT_EQ(mt->getHeight(), 720);
    }
    EXPECT_FALSE(MediaType::fromH264Extradata(nullptr, 20, 1, 1));
}

TEST(MediaTypeTest, PointersShareOneObjectUntilTheLastGoes) {
    MediaTypePtr a = MediaType::createRaw(1, 2);
    MediaType* object = a.get();
    MediaTypePtr b(a);
    MediaTypePtr c;
    c = b;
    c = c;  // assigning a pointer to itself keeps the object
    // A second owner made from the bare pointer works only if the count lives in the object. With
    // a separate count per pointer the object would be deleted twice.
    MediaTypePtr d(object);
    MediaTypePtr e(std::move(d));
    EXPECT_FALSE(d);
    // Four pointers own the object here: a, b, c and e, as the move emptied d. This line and the
    // next release two of them.
    a.reset();
    b = MediaType::createRaw(3, 4);
    EXPECT_EQ(c.get(), object);
    EXPECT_EQ(e.get(), object);
    EXPECT_EQ(c->getHeight(), 2);  // still alive: c and e hold it; the leak checker sees the rest
}

TEST(MediaTypeTest, SampleMembersDescribeTheSample) {
    const MediaTypePtr video = MediaType::createH264(h264(320, 240));
    const Bytes idr{0x65, 0x88, 0x84, 0x00};
    const QNLib::AutoVideoSample h264Sample = QNLib::createH264Sample(idr.data(), idr.size(), video);
    // Sixty zero bytes are no real picture, so kind and size can come only from the arguments
    // given to create.
    const QNLib::AutoVideoSample jpeg = QNLib::VideoSample::create(QNLib::stJPEG, 320, 240, Bytes(60, 0));
    const QNLib::AutoVideoSample png = QNLib::VideoSample::create(QNLib::stPNG, 320, 240, Bytes(60, 0));
    const QNLib::AutoVideoSample audio = QNLib::VideoSample::create(QNLib::stAudio, 0, 0, Bytes(8, 0));

    const MediaTypePtr ofH264 = MediaType::forSample(h264Sample.get());
    ASSERT_TRUE(ofH264);
    EXPECT_NE(ofH264.get(), video.get());  // a new type with copied parameter sets
    EXPECT_TRUE(MediaType::isEqual(ofH264, video));
    const MediaTypePtr ofJpeg = MediaType::forSample(jpeg.get());
    ASSERT_TRUE(ofJpeg && ofJpeg->isRaw());
    EXPECT_EQ(ofJpeg->getWidth(), 320);
    EXPECT_EQ(ofJpeg->getHeight(), 240);
    // Audio, PNG and a missing sample have no media type, and forSample answers each with a null
    // pointer.
    EXPECT_FALSE(MediaType::forSample(audio.get()));
    EXPECT_FALSE(MediaType::forSample(png.get()));
    EXPECT_FALSE(MediaType::forSample(nullptr));

    const MediaTypePtr raw = MediaType::createRaw(320, 240);
    const MediaTypePtr otherRaw = MediaType::createRaw(640, 480);
    struct Case {
        const char* name;
        const MediaTypePtr& mt;
        const QNLib::VideoSample* sample;
        bool matches;
    };
    // Most sizes agree on purpose, so that the kind decides: a raw type accepts a JPEG of its own
    // size but neither a PNG nor an H.264 sample of that size.
    const Case cases[] = {
        {"H.264 type, its sample", ofH264, h264Sample.get(), true},
        {"H.264 type, a JPEG sample", video, jpeg.get(), false},
        {"raw type, a JPEG sample of its size", raw, jpeg.get(), true},
        {"raw type, a JPEG sample of another size", otherRaw, jpeg.get(), false},
        {"raw type, a PNG sample of its size", raw, png.get(), false},
        {"raw type, an H.264 sample of its size", raw, h264Sample.get(), false},
        {"no sample", raw, nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.mt->matchesSample(c.sample), c.matches) << c.name;
}

#ifndef NDEBUG
TEST(MediaTypeDeathTest, H264ConstructorNamesTheBrokenInvariant) {
    // In this style the child process starts the test program afresh instead of carrying on from a
    // fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        H264MediaType h264mt;
        // A regular expression for the text of the failed assert, hence the escapes. Renaming the
        // constructor's parameter or rewording a condition means changing it here too.
        const char* message;
    };
    const Case cases[] = {
        {h264(1, 1, nal(0x67, 4)), "h264mt\\.sprop1\\.size\\(\\) > 4"},
        {h264(1, 1, nal(0x67, 5), Bytes{0x68}), "h264mt\\.sprop2\\.size\\(\\) > 1"},
        {h264(1, 1, nal(0x68, 5), nal(0x68, 2)), "\\(h264mt\\.sprop1\\[0\\] & 0x1f\\) == 7"},
        {h264(1, 1, nal(0x67, 5), nal(0x67, 2)), "\\(h264mt\\.sprop2\\[0\\] & 0x1f\\) == 8"},
    };
    // createH264 answers such sets with null, so the constructor is called directly to reach its
    // asserts.
    for (const auto& c : cases) EXPECT_DEATH(new MediaType(c.h264mt), c.message);
    // Three bytes lack the last profile byte at index 3. This check asks for 4 bytes, the
    // constructor for more than 4.
    EXPECT_DEATH(h264(1, 1, Bytes{0x67, 1, 2}).getProfileLevelId(), "sprop1\\.size\\(\\) >= 4");
}
#endif
