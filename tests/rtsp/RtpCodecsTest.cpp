// The bitstream helpers under the depacketiser: emulation prevention and the SPS size reader
// (against ffmpeg's encoder and ffprobe), and the RFC 2435 header and tables (against TurboJPEG).
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/H264.h"
#include "QNLib/Codecs/Video/JPEG.h"
#include "tests/rtsp/RtpPacketiser.h"
#include "tests/rtsp/RtpTestTools.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib::Codecs::Video;
using QNTest::Bytes;

// Strips the escapes before parsing, as parseSpsResolution is given unescaped bytes here. The
// input size is enough for raw, since removal can only shorten the data. The check is an EXPECT
// because a gtest ASSERT cannot be used in a function that returns a value.
int parse(const Bytes& sps, int& width, int& height) {
    Bytes raw(sps.size());
    size_t rawLength = 0;
    EXPECT_EQ(H264::removeEmulationPrevention(sps.data(), sps.size(), raw.data(), rawLength), 0);
    return H264::parseSpsResolution(raw.data(), rawLength, width, height);
}

struct EpCase {
    const char* name;
    Bytes in;
    Bytes out;
};

// The count of zeros starts afresh after a dropped byte. In 00 00 03 03 the first 03 goes and the
// second stays, as it no longer follows two zeros; in 00 00 03 00 00 03 00 both go and five zeros
// remain.
TEST(RemoveEmulationPrevention, DropsTheThreeAfterTwoZeros) {
    const EpCase cases[] = {
        {"Plain", {0x67, 0x42, 0x00, 0x1e}, {0x67, 0x42, 0x00, 0x1e}},
        {"OneEscape", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {"TwoEscapesInARow", {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {"ThreeAfterOneZero", {0x00, 0x03, 0x00}, {0x00, 0x03, 0x00}},
        {"EscapeAtTheEnd", {0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}},
        {"EscapedThreeKept", {0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
        {"Empty", {}, {}},
    };
    for (const auto& c : cases) {
        // The extra byte gives the empty case a real buffer, and the 0xee filling makes a byte
        // that was counted but not written show up in the comparison.
        Bytes out(c.in.size() + 1, 0xee);
        // A value that no case expects, so a call that forgets to set the length fails, also for
        // empty input.
        size_t length = 99;
        EXPECT_EQ(H264::removeEmulationPrevention(c.in.data(), c.in.size(), out.data(), length), 0) << c.name;
        out.resize(length);
        EXPECT_EQ(out, c.out) << c.name;
    }
}

// Parameter sets as x264 writes them, for sizes that need cropping, the high profiles (4:4:4,
// 4:2:2, scaling matrices) and interlaced coding; the size must be ffprobe's.
struct EncoderCase {
    const char* name;
    // Follows "-f lavfi -i" on the command line, so the first entry has to be the test source; the
    // encoder options come after it.
    std::vector<std::string> args;
};

class SpsFromEncoder : public testing::TestWithParam<EncoderCase> {};

// Encodes a short clip, asks ffprobe for its size, and compares that with what the parser reads
// from the SPS in the same stream. The expected size therefore comes from an independent reader
// and not from the table.
TEST_P(SpsFromEncoder, GivesFfprobesSize) {
    QNTest::TempDir dir;
    const auto path = dir.path() / "clip.h264";
    std::vector<std::string> args{"-f", "lavfi", "-i"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Bytes stream = QNTest::makeWithFfmpeg(args, path);
    ASSERT_FALSE(stream.empty()) << "ffmpeg made no stream";
    std::string probe;
    ASSERT_EQ(QNTest::runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                  "stream=width,height", "-of", "csv=p=0", path.string()},
                                 &probe),
              0);
    // A later parameter set replaces an earlier one, so the last SPS of the stream is parsed. The
    // low five bits of a unit's first byte are its type, and 7 is an SPS.
    Bytes sps;
    for (const auto& unit : QNTest::splitAnnexB(stream))
        if ((unit[0] & 0x1f) == 7) sps = unit;
    ASSERT_FALSE(sps.empty());
    int width = 0;
    int height = 0;
    ASSERT_EQ(parse(sps, width, height), 0);
    // ffprobe prints "1920,1080" and a newline. Only its first line is compared, in case it
    // reports the stream more than once.
    EXPECT_EQ(std::to_string(width) + "," + std::to_string(height), probe.substr(0, probe.find('\n')));
}

// H.264 codes whole 16x16 macroblocks, and the rest is cropped: 1920x1080 is coded as 1920x1088,
// and 634x358 as 640x368 with 6 columns and 10 rows cut off. A reader that ignored the crop fields
// would return the coded size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SpsFromEncoder,
    testing::Values(
        EncoderCase{"Full1080p",
                    {"testsrc=size=1920x1080", "-frames:v", "1", "-c:v", "libx264", "-f", "h264"}},
        EncoderCase{"Hd720p", {"testsrc=size=1280x720", "-frames:v", "1", "-c:v", "libx264", "-f", "h264"}},
        EncoderCase{"Cif", {"testsrc=size=352x288", "-frames:v", "1", "-c:v", "libx264", "-f", "h264"}},
        EncoderCase{"OddSizeCropped",
                    {"testsrc=size=634x358", "-frames:v", "1", "-c:v", "libx264", "-f", "h264"}},
        EncoderCase{"High444",
                    {"testsrc=size=640x360", "-frames:v", "1", "-pix_fmt", "yuv444p", "-c:v", "libx264", "-f",
                     "h264"}},
        EncoderCase{"High422",
                    {"testsrc=size=642x362", "-frames:v", "1", "-pix_fmt", "yuv422p", "-c:v", "libx264", "-f",
                     "h264"}},
        EncoderCase{"ScalingMatrices",
                    {"testsrc=size=1280x720", "-frames:v", "1", "-c:v", "libx264", "-x264-params", "cqm=jvt",
                     "-f", "h264"}},
        EncoderCase{"Interlaced",
                    {"testsrc=size=1920x1080", "-frames:v", "2", "-c:v", "libx264", "-flags", "+ildct+ilme",
                     "-x264-params", "tff=1", "-f", "h264"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A baseline SPS header followed by the given ue fields, then enough one bits to read on.
Bytes headerThen(uint64_t spsId, uint64_t log2MaxFrameNumMinus4 = 0, uint64_t pocType = 0) {
    QNTest::BitWriter w;
    // The NAL header 0x67, profile 66, no constraint flags, and level 30.
    w.bits(0x6742001e, 32);
    w.ue(spsId);
    w.ue(log2MaxFrameNumMinus4);
    w.ue(pocType);
    // In Exp-Golomb coding a single one bit is the value 0, so the fields after the given ones
    // read as small valid numbers. The refusal then comes from the field under test and not from
    // missing data.
    w.bits(0xffffffff, 32);
    return w.finish();
}

// Starts from a set that parses, then damages it by cutting, by oversized dimensions, by excessive
// cropping and by illegal field values, and expects the specific error code for each built case.
TEST(ParseSpsResolution, RefusesBrokenParameterSets) {
    // Left, right, top and bottom, in units of two pixels for 4:2:0 video, so 3 and 4 take off 6
    // columns and 8 rows.
    const unsigned crop[4] = {0, 3, 0, 4};
    const Bytes good = QNTest::makeSps(100, 80, 45, true, crop);
    int width = 0;
    int height = 0;
    ASSERT_EQ(parse(good, width, height), 0);
    EXPECT_EQ(width, 1280 - 6);
    EXPECT_EQ(height, 720 - 8);

    // Every cut of a good set runs out of bits before its last field.
    for (size_t cut = 0; cut + 1 < good.size(); ++cut) {
        // The value -7 is no size the parser could return, so it proves that a failed parse leaves
        // the caller's width alone.
        width = height = -7;
        EXPECT_LT(H264::parseSpsResolution(good.data(), cut, width, height), 0) << cut;
        EXPECT_EQ(width, -7);
    }

    // 320 units are 640 pixels, twice the 320-pixel width of the 20-macroblock picture it is used
    // with.
    const unsigned cropAll[4] = {0, 320, 0, 0};
    struct BadCase {
        const char* name;
        Bytes sps;
        int result;
    };
    // Sizes are in macroblocks, with the bound at 1024 * 16 = 16384 pixels: 1025 gives 16400. With
    // field coding the height counts double, so 513 gives 513 * 2 * 16 = 16416. Forty zero bytes
    // contain no one bit, so an Exp-Golomb code in them never ends and the data runs out.
    const BadCase cases[] = {
        {"WiderThanTheBound", QNTest::makeSps(66, 1025, 10), H264::kSpsBadSize},
        {"TallerThanTheBound", QNTest::makeSps(66, 10, 1025), H264::kSpsBadSize},
        {"InterlacedTallerThanTheBound", QNTest::makeSps(66, 10, 513, false), H264::kSpsBadSize},
        {"CroppedAway", QNTest::makeSps(66, 20, 15, true, cropAll), H264::kSpsBadSize},
        {"ChromaFormatFour", QNTest::makeSps(100, 20, 15, true, nullptr, 4), H264::kSpsBadField},
        {"OnlyTheHeader", {0x67}, H264::kSpsTooShort},
        {"SpsIdAbove31", headerThen(32), H264::kSpsBadField},
        {"PocTypeThree", headerThen(0, 0, 3), H264::kSpsBadField},
        {"AllZeros", Bytes(40, 0x00), H264::kSpsTooShort},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.sps, width, height), c.result) << c.name;
    }
    // The largest accepted size.
    ASSERT_EQ(parse(QNTest::makeSps(66, 1024, 1024), width, height), 0);
    // 1024 macroblocks of 16 pixels land exactly on the bound, which must still be accepted.
    EXPECT_EQ(width, H264::kMaxSpsDimension);
    EXPECT_EQ(height, H264::kMaxSpsDimension);
}

// Dropping one of the two tables saves 65 bytes, its id byte and 64 entries. A restart interval
// adds 6: marker, length and value at two bytes each. An interval of 65536 is refused because it
// does not fit the 16-bit value.
TEST(RtpJpegHeaderSize, KnowsTwoTableLengthsAndTheRestartInterval) {
    EXPECT_EQ(Jpeg::rtpJpegHeaderSize(128, 0), 607);
    EXPECT_EQ(Jpeg::rtpJpegHeaderSize(128, 20), 613);
    EXPECT_EQ(Jpeg::rtpJpegHeaderSize(64, 0), 607 - 65);
    for (int length : {0, 1, 63, 65, 127, 129, 192, 256, -64})
        EXPECT_EQ(Jpeg::rtpJpegHeaderSize(length, 0), -1) << length;
    EXPECT_EQ(Jpeg::rtpJpegHeaderSize(128, 65536), -1);
}

// Goes through the four accepted types with one and two tables, with and without a restart
// interval, then through arguments that must be refused.
TEST(RtpJpegMakeHeaders, WritesExactlyTheHeaderSize) {
    uint8_t tables[128];
    Jpeg::rtpJpegMakeTables(tables, 50);
    for (int type : {0, 1, 64, 65}) {
        for (int length : {64, 128}) {
            for (int restart : {0, 7}) {
                const int size = Jpeg::rtpJpegHeaderSize(length, restart);
                // The 16 spare bytes hold 0xee, so a header longer than promised overwrites the
                // first of them and is noticed.
                Bytes out(static_cast<size_t>(size) + 16, 0xee);
                EXPECT_EQ(Jpeg::rtpJpegMakeHeaders(out.data(), type, 640, 480, tables, length, restart),
                          size);
                EXPECT_EQ(out[static_cast<size_t>(size)], 0xee) << "wrote past the header";
                EXPECT_EQ(out[0], 0xff);
                EXPECT_EQ(out[1], 0xd8);
                // The start of scan takes 14 bytes for three components: marker 2, length 2,
                // component count 1, two bytes per component, and 3 closing parameters.
                EXPECT_EQ(out[static_cast<size_t>(size) - 14], 0xff);  // start of scan last
                EXPECT_EQ(out[static_cast<size_t>(size) - 13], 0xda);
            }
        }
    }
    // One buffer serves all the refused calls, so the single check at the end covers them
    // together.
    Bytes out(1024, 0xee);
    for (int type : {2, 63, 66, 255})
        EXPECT_EQ(Jpeg::rtpJpegMakeHeaders(out.data(), type, 64, 64, tables, 128, 0), -1);
    EXPECT_EQ(Jpeg::rtpJpegMakeHeaders(out.data(), 1, 0, 64, tables, 128, 0), -1);
    EXPECT_EQ(Jpeg::rtpJpegMakeHeaders(out.data(), 1, 64, 64, tables, 96, 0), -1);
    EXPECT_EQ(out[0], 0xee) << "a refused header writes nothing";
}

// The payload of every segment with this marker, concatenated in file order.
Bytes segments(const Bytes& jpeg, uint8_t marker) {
    Bytes out;
    // Skips the start-of-image marker, which has no length. The walk stops at the start of scan,
    // since the compressed data behind it is not divided into segments with lengths.
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xff && jpeg[pos + 1] != 0xda) {
        // The length counts its own two bytes but not the marker. A segment of length 67 therefore
        // has 65 payload bytes, from pos + 4 up to pos + 69, where the next one starts.
        const size_t length = (size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (jpeg[pos + 1] == marker)
            out.insert(out.end(), jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length);
        pos += 2 + length;
    }
    return out;
}

// Compresses a fixed, busy pixel pattern and returns an empty result when TurboJPEG fails, which
// callers have to check. The quality decides the quantisation tables, so the picture content does
// not matter to them.
Bytes encodeWithTurboJpeg(int quality, int subsampling, int width = 64, int height = 48) {
    std::vector<unsigned char> rgb(static_cast<size_t>(width * height * 3));
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i * 7) ^ (i >> 5));
    tjhandle handle = tjInitCompress();
    // A null pointer with size 0 lets TurboJPEG allocate the output. The bytes are copied into out
    // before tjFree releases them.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc =
        tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, subsampling, quality, 0);
    Bytes out;
    if (rc == 0) out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// Compares against the tables TurboJPEG writes for each quality from 1 to 99, then checks that
// values outside that range are clamped to its ends.
TEST(RtpJpegMakeTables, MatchesTheQualityScalingOfTurboJpeg) {
    for (int q = 1; q <= 99; ++q) {
        const Bytes jpeg = encodeWithTurboJpeg(q, TJSAMP_420);
        ASSERT_FALSE(jpeg.empty());
        const Bytes dqt = segments(jpeg, 0xdb);
        // Two tables of one id byte and 64 entries each. segments joins payloads, so it makes no
        // difference whether they came in one segment or two: luminance is at 1 to 64, the second
        // id at 65, chrominance at 66 to 129.
        ASSERT_EQ(dqt.size(), 130u);
        uint8_t tables[128];
        Jpeg::rtpJpegMakeTables(tables, q);
        EXPECT_EQ(0, std::memcmp(tables, &dqt[1], 64)) << "luminance, q " << q;
        EXPECT_EQ(0, std::memcmp(tables + 64, &dqt[66], 64)) << "chrominance, q " << q;
    }
    uint8_t low[128];
    uint8_t one[128];
    uint8_t high[128];
    uint8_t top[128];
    Jpeg::rtpJpegMakeTables(low, 0);
    Jpeg::rtpJpegMakeTables(one, 1);
    Jpeg::rtpJpegMakeTables(high, 255);
    Jpeg::rtpJpegMakeTables(top, 99);
    EXPECT_EQ(0, std::memcmp(low, one, 128)) << "Q below 1 is 1";
    EXPECT_EQ(0, std::memcmp(high, top, 128)) << "Q above 99 is 99";
}

// Type 1 is 4:2:0 and so matches TJSAMP_420. With the same 64x48 size and quality 75 on both
// sides, the Huffman, quantisation and frame header payloads have to agree byte for byte.
TEST(RtpJpegMakeHeaders, HuffmanTablesAreTheStandardOnesTurboJpegWrites) {
    const Bytes jpeg = encodeWithTurboJpeg(75, TJSAMP_420);
    uint8_t tables[128];
    Jpeg::rtpJpegMakeTables(tables, 75);
    // Sized by rtpJpegHeaderSize with the same table length and restart interval as the call
    // below, since rtpJpegMakeHeaders is not told how large the buffer is.
    Bytes header(static_cast<size_t>(Jpeg::rtpJpegHeaderSize(128, 0)));
    ASSERT_GT(Jpeg::rtpJpegMakeHeaders(header.data(), 1, 64, 48, tables, 128, 0), 0);
    EXPECT_EQ(segments(header, 0xc4), segments(jpeg, 0xc4));
    EXPECT_EQ(segments(header, 0xdb), segments(jpeg, 0xdb));
    EXPECT_EQ(segments(header, 0xc0), segments(jpeg, 0xc0));
}

}  // namespace
