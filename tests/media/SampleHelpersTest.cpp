// The sample helpers beside the factories: the non-picture and key-frame tests, the stored form,
// the placeholder picture, the JPEG search without a sample, the two NAL splitters and the
// access-unit boundary test, against ffmpeg's own reading of the same streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/H264NalUnits.h"
#include "QNLib/Codecs/Video/JpegImage.h"
#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Codecs::Video;
using Bytes = std::vector<uint8_t>;

// Checks the H.264 and JPEG sample helpers, first with small byte tables and then with a real
// encoded stream. The tables pin the NAL type rules and the two splitters, with a trace naming the
// failing case. The last test has ffmpeg encode a short clip and print its own parse, which must
// match the splitter's types and the access-unit grouping. The media type built here, 352x288 with
// a 6-byte and a 4-byte parameter set, is shared by the sample tests, and the stored-form sizes
// below depend on those numbers.
MediaTypePtr smallType() {
    H264MediaType h;
    h.width = 352;
    h.height = 288;
    h.sprop1 = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00};
    h.sprop2 = {0x68, 0xCE, 0x3C, 0x80};
    return MediaType::createH264(h);
}

// The low five bits of the first byte give the NAL type: 0x65 & 0x1F is 5, 0x6E gives 14 and 0x74
// gives 20. For the last two the key-frame answer also needs the second byte. 191 and 192 are
// neighbours, so that pair pins the exact point where the answer flips.
TEST(SampleKindTest, NonPictureAndKeyFrameFollowTheNalType) {
    struct Case {
        Bytes data;
        bool nonPicture;
        bool keyFrame;
    };
    const Case cases[] = {
        {{0x41, 0x9A}, false, false},  // non-IDR slice
        {{0x65, 0x88}, false, true},   // IDR slice
        {{0x62, 0x00}, false, false},  // data partition A
        {{0x6E, 191}, true, false},    // prefix unit without the IDR flag
        {{0x6E, 192}, true, true},     // prefix unit of an IDR picture: no picture data of its own
        {{0x74, 192}, false, true},    // MVC slice extension of an IDR picture
        {{0x74, 10}, false, false},   {{0x06, 0x05}, true, false},  // SEI
        {{0x67, 0x42}, true, false},                                // SPS
        {{0x68, 0xCE}, true, false},                                // PPS
        {{0x09, 0xF0}, true, false},                                // access unit delimiter
        {{0x65}, false, false},                                     // one byte: too short to be a key frame
    };
    const MediaTypePtr mt = smallType();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        const AutoVideoSample sample = createH264Sample(c.data.data(), c.data.size(), mt);
        EXPECT_EQ(sample->isH264NonPicture(), c.nonPicture);
        EXPECT_EQ(sample->isKeyFrame(), c.keyFrame);
        // The free function works on raw bytes without a sample, and must agree with the sample's
        // method.
        EXPECT_EQ(H264::isKeyFrame(c.data.data(), c.data.size()), c.keyFrame);
    }
    // The same bytes in a JPEG or audio sample are neither.
    const Bytes idr{0x65, 0x88};
    for (int type : {stJPEG, stAudio}) {
        // The bytes are those of an IDR slice, so only the sample type can make both answers
        // false.
        const AutoVideoSample other = VideoSample::create(type, 0, 0, idr);
        EXPECT_FALSE(other->isH264NonPicture());
        EXPECT_FALSE(other->isKeyFrame());
    }
}

TEST(StoredFormTest, H264KeyFrameRoundTripsAndOtherKindsAnswerByRule) {
    const MediaTypePtr mt = smallType();
    const Bytes idr{0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
    const AutoVideoSample sample = createH264Sample(idr.data(), idr.size(), mt);
    Bytes stored;
    ASSERT_EQ(sample->serialize(stored), 0);
    ASSERT_EQ(stored.size(), sample->getSerializedSize());
    // 28 header bytes, 6 and 4 bytes of parameter sets and 6 bytes of picture make 44.
    ASSERT_EQ(stored.size(), 28u + 6 + 4 + idr.size());
    const Bytes header(stored.begin(), stored.begin() + 28);
    // The numbers are 4 bytes each, low byte first: 0x60, 0x01 is 0x0160 = 352 and 0x20, 0x01 is
    // 0x0120 = 288. The closing 6, 4 and 6 are the same three lengths that the size sum above adds
    // to the header.
    const Bytes expectedHeader{'a', 's', 'c', 'd', 1, 0, 0, 0, 0x60, 0x01, 0, 0, 0x20, 0x01,
                               0,   0,   6,   0,   0, 0, 4, 0, 0,    0,    6, 0, 0,    0};
    EXPECT_EQ(header, expectedHeader);

    const AutoVideoSample back = deserializeSample(stored.data(), stored.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sampleType(), stH264);
    EXPECT_EQ(Bytes(back->getData(), back->getData() + back->getSize()), idr);
    // The type is compared by content, since the copy was rebuilt from the stored parameter sets
    // and size.
    EXPECT_TRUE(MediaType::isEqual(back->getMediaType(), mt));
    EXPECT_EQ(back->getWidth(), 352);
    EXPECT_EQ(back->getCrc32(), sample->getCrc32());
    EXPECT_TRUE(back->isKeyFrame());

    // A JPEG's stored form is the picture itself.
    const AutoVideoSample jpeg = createEmptyImageSample();
    // The buffer still holds the 44 bytes from before, so the comparison also shows that serialize
    // replaces the content and does not append to it.
    ASSERT_EQ(jpeg->serialize(stored), 0);
    EXPECT_EQ(stored, Bytes(jpeg->getData(), jpeg->getData() + jpeg->getSize()));

    // One buffer goes through three failing calls and is compared at the end: a refused serialize
    // must leave its output alone.
    Bytes untouched{1, 2, 3};
    EXPECT_EQ(VideoSample::create(stJPEG, 0, 0, {})->serialize(untouched), VideoSample::kSerializeEmpty);
    EXPECT_EQ(VideoSample::create(stAudio, 0, 0, {1, 2})->serialize(untouched),
              VideoSample::kSerializeNoStoredForm);
    // An H.264 sample without a media type has no parameter sets or size to store, so the call
    // reports an error and the serialized size is 0.
    const AutoVideoSample withoutType = VideoSample::create(stH264, 0, 0, idr);
    EXPECT_EQ(withoutType->serialize(untouched), VideoSample::kSerializeNoMediaType);
    EXPECT_EQ(withoutType->getSerializedSize(), 0u);
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}

TEST(EmptyImageTest, IsA326ByteGrayPictureThatDjpegReads) {
    const AutoVideoSample sample = createEmptyImageSample();
    ASSERT_TRUE(sample);
    // This stops the test on a mismatch, because the fixed indexes and lengths below read exactly
    // 326 bytes.
    ASSERT_EQ(sample->getSize(), 326);
    EXPECT_EQ(sample->sampleType(), stJPEG);
    EXPECT_EQ(sample->getWidth(), 80);
    EXPECT_EQ(sample->getHeight(), 60);
    // The pointer refers to the sample's own buffer, so the sample has to stay alive to the end of
    // the test.
    const uint8_t* d = sample->getData();
    EXPECT_EQ(d[0], 0xFF);
    EXPECT_EQ(d[1], 0xD8);
    EXPECT_EQ(d[324], 0xFF);
    EXPECT_EQ(d[325], 0xD9);
    // The picture search finds the whole placeholder as one picture of that size.
    const AutoVideoSample found = createJpegSampleFromBuffer(d, 326);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getSize(), 326);
    EXPECT_EQ(found->getWidth(), 80);

    QNTest::TempDir dir;
    const auto file = dir.path() / "empty.jpg";
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(d, 1, 326, f);
    fclose(f);
    // djpeg writes a PGM: "P5\n80 60\n255\n" then 4800 gray bytes, all mid-gray.
    const std::string pgm = QNTest::commandOutput("djpeg -grayscale -pnm " + file.string());
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test. The header is 3 + 6 + 4 = 13 characters, hence the cut at 13 below, and 80 x 60 leaves
    // 4800 pixels.
    ASSERT_EQ(pgm.rfind("P5\n80 60\n255\n", 0), 0u) << pgm.substr(0, 20);
    const std::string pixels = pgm.substr(13);
    ASSERT_EQ(pixels.size(), 4800u);
    // The loop variable has to be unsigned: where char is signed, a gray of 128 would read as
    // -128. The tolerance of 2 leaves room for decoder rounding.
    for (unsigned char p : pixels) ASSERT_NEAR(p, 128, 2);

    // Concurrent first calls all get the same bytes, each in a sample of its own.
    std::vector<AutoVideoSample> samples(8);
    std::vector<std::thread> threads;
    // The vector already has its eight elements, so the references stay valid and each thread
    // writes only its own slot. The joins below must finish before the slots are read.
    for (auto& s : samples) threads.emplace_back([&s] { s = createEmptyImageSample(); });
    for (auto& t : threads) t.join();
    for (const auto& s : samples) {
        EXPECT_NE(s.get(), sample.get());
        EXPECT_EQ(Bytes(s->getData(), s->getData() + 326), Bytes(d, d + 326));
    }
}

TEST(FindJpegImageTest, GivesThePlaceOfTheFirstWholePicture) {
    const AutoVideoSample picture = createEmptyImageSample();
    const Bytes pic(picture->getData(), picture->getData() + picture->getSize());
    // The junk is 4 bytes and the cut picture 3, so the whole picture starts at 7. The search has
    // to give up the start marker at offset 4 and go on to the next one.
    Bytes buffer{'j', 'u', 'n', 'k', 0xFF, 0xD8, 0xFF};  // junk, then a picture cut short
    buffer.insert(buffer.end(), pic.begin(), pic.end());
    buffer.insert(buffer.end(), pic.begin(), pic.begin() + 100);  // a second one, truncated
    size_t start = 0;
    size_t end = 0;
    ASSERT_TRUE(Jpeg::findJpegImage(buffer.data(), buffer.size(), start, end));
    EXPECT_EQ(start, 7u);
    // The end is one past the last byte: 7 + 326 = 333. The truncated copy behind it must not move
    // it.
    EXPECT_EQ(end, 7u + pic.size());

    // 99 is a marker value: a failed search may not write to either output.
    size_t untouchedStart = 99;
    size_t untouchedEnd = 99;
    // One byte less removes the second half of the end marker, so no whole picture is left.
    EXPECT_FALSE(Jpeg::findJpegImage(pic.data(), pic.size() - 1, untouchedStart, untouchedEnd));
    EXPECT_FALSE(Jpeg::findJpegImage(nullptr, 10, untouchedStart, untouchedEnd));
    EXPECT_EQ(untouchedStart, 99u);
    EXPECT_EQ(untouchedEnd, 99u);
}

// The views only point into the caller's stream. Copying them out lets the tests compare contents,
// and must happen while that stream is alive.
std::vector<Bytes> copies(const std::vector<H264::NalUnitView>& units) {
    std::vector<Bytes> out;
    for (const auto& u : units) out.emplace_back(u.data, u.data + u.size);
    return out;
}

TEST(AnnexBSplitTest, EdgeCases) {
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Bytes> units;
    };
    // In the trailing-zeros case five zeros stand before the second start code's 1: two belong to
    // the start code and the other three are dropped, as are the zeros at the end of the stream.
    // Three start codes in the empty-units case give a single unit, because nothing lies between
    // the first ones.
    const Case cases[] = {
        {"3- and 4-byte start codes", {0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}, {{0x67, 1}, {0x68, 2}}},
        {"trailing zeros dropped",
         {0, 0, 0, 1, 0x65, 7, 0, 0, 0, 0, 0, 1, 0x41, 3, 0, 0},
         {{0x65, 7}, {0x41, 3}}},
        {"bytes before the first start code", {9, 9, 0, 0, 1, 0x09, 0xF0}, {{0x09, 0xF0}}},
        {"no start code", {0x65, 1, 2, 3}, {}},
        {"empty units skipped", {0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0x06, 5}, {{0x06, 5}}},
        {"00 00 02 inside a unit is data", {0, 0, 1, 0x65, 0, 0, 2, 4}, {{0x65, 0, 0, 2, 4}}},
        {"start code at the very end", {0, 0, 1, 0x65, 4, 0, 0, 1}, {{0x65, 4}}},
        {"too short", {0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(copies(H264::splitAnnexB(c.stream.data(), c.stream.size())), c.units);
    }
}

TEST(LengthPrefixedSplitTest, PrefixSizesAndLengthsPastTheEnd) {
    struct Case {
        const char* what;
        Bytes data;
        int prefix;
        int result;
        std::vector<Bytes> units;
    };
    // The 2-byte case reads as length 3, length 0, length 1, and the zero-length unit is skipped.
    // In the case of a length past the end the first unit is sound, but 9 bytes are announced
    // where 1 is left, and the result is an empty list, not a partial one.
    const Case cases[] = {
        {"1-byte prefixes", {2, 0x67, 1, 1, 0x68}, 1, 0, {{0x67, 1}, {0x68}}},
        {"2-byte prefixes", {0, 3, 0x65, 1, 2, 0, 0, 0, 1, 0x41}, 2, 0, {{0x65, 1, 2}, {0x41}}},
        {"4-byte prefixes", {0, 0, 0, 2, 0x06, 5}, 4, 0, {{0x06, 5}}},
        {"a length past the end", {0, 0, 0, 2, 0x06, 5, 0, 0, 0, 9, 1}, 4, H264::kLengthPastEnd, {}},
        {"a prefix cut short", {1, 0x65, 0}, 2, H264::kLengthPastEnd, {}},
        {"prefix size 3", {0, 0, 1, 0x65}, 3, H264::kBadPrefixSize, {}},
        {"nothing", {}, 4, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list starts with a bogus entry to show that the call clears it, on errors too. If it
        // stayed, the comparison below would read a byte through a null pointer.
        std::vector<H264::NalUnitView> units{{nullptr, 1}};
        EXPECT_EQ(H264::splitLengthPrefixed(c.data.data(), c.data.size(), c.prefix, units), c.result);
        EXPECT_EQ(copies(units), c.units);
    }
}

// A libx264 stream with four slices per picture and delimiters, and what ffmpeg's own parser and
// trace filter make of it: the NAL types in order, and how many units each packet (access unit)
// holds.
struct TracedStream {
    Bytes annexB;
    // One run over the whole stream, not split by packet; the counts below say where the packets
    // divide it.
    std::vector<int> types;
    std::vector<size_t> unitsPerPacket;
};

// Encodes the clip, reads it back and parses ffmpeg's trace of it. If encoding fails the result
// stays empty, which the caller catches by asserting that there is a stream.
TracedStream makeTracedStream(const std::filesystem::path& dir) {
    TracedStream out;
    const auto file = dir / "slices.h264";
    // Six frames with a key frame at least every third one give both IDR and non-IDR slices.
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=10 -frames:v 6 "
        "-c:v libx264 -bf 0 -g 3 -x264-params slices=4:aud=1 -f h264 " +
        file.string();
    if (std::system(make.c_str()) != 0) return out;
    out.annexB = QNTest::readBytes(file);
    // ffmpeg logs to the error stream, so it is redirected into the captured output.
    const std::string trace =
        QNTest::commandOutput("ffmpeg -hide_banner -loglevel trace -i " + file.string() +
                              " -c copy -bsf:v trace_headers -f null - 2>&1");
    const std::regex packet(R"(\[trace_headers @ [^\]]*\] Packet:)");
    const std::regex nalType(R"(\[trace_headers @ [^\]]*\]\s+\d+\s+nal_unit_type\s+[01]+ = (\d+))");
    // Units traced before the first packet line are not counted. The flag also keeps back() from
    // being called on an empty list.
    bool inPackets = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, packet)) {
            inPackets = true;
            out.unitsPerPacket.push_back(0);
        } else if (inPackets && std::regex_search(line, m, nalType)) {
            out.types.push_back(std::stoi(m[1]));
            ++out.unitsPerPacket.back();
        }
    }
    return out;
}

TEST(NalStreamTest, SplittersAndAccessUnitsAgreeWithFfmpeg) {
    QNTest::TempDir dir;
    const TracedStream stream = makeTracedStream(dir.path());
    ASSERT_FALSE(stream.annexB.empty());
    ASSERT_EQ(stream.unitsPerPacket.size(), 6u);

    const auto units = H264::splitAnnexB(stream.annexB.data(), stream.annexB.size());
    std::vector<int> types;
    for (const auto& u : units) types.push_back(u.data[0] & 0x1F);
    EXPECT_EQ(types, stream.types);

    // The boundary test groups the units as ffmpeg's parser packs them into access units.
    std::vector<size_t> perAccessUnit;
    bool prevWasVcl = false;
    for (size_t i = 0; i < units.size(); ++i) {
        // The first unit opens a group whatever its type, so back() below has an element. A
        // delimiter after a slice opens the next group, while the second of four slices stays in
        // its picture.
        if (i == 0 || H264::startsAccessUnit(units[i].data, units[i].size, prevWasVcl))
            perAccessUnit.push_back(0);
        ++perAccessUnit.back();
        // Updated only after the test, which needs to know about the unit before this one.
        prevWasVcl = H264::isVclUnit(units[i].data, units[i].size);
    }
    EXPECT_EQ(perAccessUnit, stream.unitsPerPacket);

    // The same units length-prefixed with each prefix size come back unchanged.
    for (int prefix : {2, 4}) {
        Bytes packed;
        for (const auto& u : units) {
            // The high byte goes first: a size of 300 with a 2-byte prefix gives shifts 8 and 0
            // and the bytes 1 and 44. Two bytes can express sizes up to 65535.
            for (int shift = (prefix - 1) * 8; shift >= 0; shift -= 8)
                packed.push_back(uint8_t(u.size >> shift));
            packed.insert(packed.end(), u.data, u.data + u.size);
        }
        std::vector<H264::NalUnitView> back;
        ASSERT_EQ(H264::splitLengthPrefixed(packed.data(), packed.size(), prefix, back), 0);
        EXPECT_EQ(copies(back), copies(units));
    }
}

}  // namespace
