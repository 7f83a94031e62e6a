// The JPEG encoder (read back by ffprobe and TurboJPEG), the scaler, the thumbnail scale rule and
// exact-size JPEG pictures, and their refusals of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "QNLib/Codecs/Video/JpegThumbnail.h"
#include "QNLib/Codecs/Video/PictureScaler.h"
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"
#include "QNLib/Codecs/Video/TurboJpegEncoder.h"
#include "tests/media/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace QNLib;
using namespace QNLib::Codecs::Video;
using QNTest::Bytes;

namespace {

// Encodes, scales and shrinks pictures, then reads the results back with ffprobe or
// TurboJpegDecoder as the judge. makePicture() supplies raw input whose colours can be computed by
// hand, and jpegSize() asks a JPEG's own header for its size, so that a wrong size inside the data
// can't hide behind the sample's fields. Sample times are set to known values (42 or 7) and
// compared on the output, since the operations have to carry them over. The refusal tables check
// the exact code and that no output picture is left.
struct Rgb {
    uint8_t r, g, b;
};

// A raw picture of the kind: a gray ramp with a red square in the top left quarter.
AutoVideoSample makePicture(int type, int width, int height) {
    const int bpp = bytesPerPixel(type);
    Bytes data(static_cast<size_t>(width) * height * bpp);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A quarter of each side, so a sixteenth of the area: 80 x 60 pixels of a 320 x 240
            // picture.
            const bool red = x < width / 4 && y < height / 4;
            // Runs from 0 at the left to just under 255: at width 320, x = 160 gives 127 and x =
            // 319 gives 254.
            const auto level = uint8_t(x * 255 / width);
            const Rgb c = red ? Rgb{255, 0, 0} : Rgb{level, level, level};
            uint8_t* p = &data[(static_cast<size_t>(y) * width + x) * bpp];
            if (type == stRGB24) {
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            } else if (type == stRGB32) {
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;  // BGRA
            } else {
                p[0] = red ? 76 : level;  // the luma of pure red
            }
        }
    }
    auto sample = VideoSample::create(type, width, height, std::move(data));
    sample->setTime(42.0);
    return sample;
}

// The size stated by a JPEG sample's own header.
std::pair<int, int> jpegSize(const AutoVideoSample& jpeg) {
    TurboJpegDecoder decoder;
    JpegHeader header;
    // A null or unreadable sample gives 0 x 0, which matches no expected size, so the caller's
    // comparison fails instead of the test crashing.
    if (!jpeg || decoder.readHeader(jpeg->getData(), static_cast<size_t>(jpeg->getSize()), header) != 0)
        return {0, 0};
    return {header.width, header.height};
}

// name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
struct EncodeCase {
    const char* name;
    int type;
    const char* probed;  // what ffprobe reports
};

class JpegEncoderTest : public testing::TestWithParam<EncodeCase> {};

// Colour as 4:2:0, gray as one component, BGRA read in its byte order: ffprobe reads the size and
// format, and the red square comes back red (or at red's luma).
TEST_P(JpegEncoderTest, EncodesPictureFfprobeReads) {
    const EncodeCase& c = GetParam();
    QNTest::TempDir dir;
    const auto picture = makePicture(c.type, 320, 240);
    TurboJpegEncoder encoder;
    AutoVideoSample jpeg;
    ASSERT_EQ(encoder.encode(picture, jpeg, 0.9), 0);
    EXPECT_EQ(jpeg->sampleType(), stJPEG);
    EXPECT_EQ(jpeg->getWidth(), 320);
    EXPECT_EQ(jpeg->getHeight(), 240);
    EXPECT_EQ(jpeg->getTime(), 42.0);
    EXPECT_NE(jpeg->getCrc32(), 0u);
    const auto file = dir.path() / "out.jpg";
    QNTest::writeBytes(file, jpeg->getData(), static_cast<size_t>(jpeg->getSize()));
    EXPECT_EQ(QNTest::ffprobePicture(file), std::string("320x240 ") + c.probed);

    TurboJpegDecoder decoder;
    AutoVideoSample back;
    ASSERT_EQ(decoder.decode(jpeg, back), 0);
    // Pixel (20, 20), at byte 19260, lies well inside the 80 x 60 red square, away from the edges
    // that compression blurs. The step is 3 for the gray case too, because the decoded picture is
    // read as three channels, with 76 expected in each of them.
    const uint8_t* p = back->getData() + (20 * 320 + 20) * 3;
    EXPECT_NEAR(p[0], c.type == stGray ? 76 : 255, 8);
    EXPECT_NEAR(p[1], c.type == stGray ? 76 : 0, 8);
    EXPECT_NEAR(p[2], c.type == stGray ? 76 : 0, 8);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegEncoderTest,
                         testing::Values(EncodeCase{"Rgb24", stRGB24, "yuvj420p"},
                                         EncodeCase{"Bgra", stRGB32, "yuvj420p"},
                                         EncodeCase{"Gray", stGray, "gray"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegEncoder, QualityOrdersSizesAndBadPicturesAreRefused) {
    TurboJpegEncoder encoder;
    const auto picture = makePicture(stRGB24, 320, 240);
    AutoVideoSample low;
    AutoVideoSample high;
    AutoVideoSample nan;
    ASSERT_EQ(encoder.encode(picture, low, 0.1), 0);
    ASSERT_EQ(encoder.encode(picture, high, 0.95), 0);
    // A quality that is not a number still has to give a picture; the size of this one is not
    // compared.
    ASSERT_EQ(encoder.encode(picture, nan, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_LT(low->getSize(), high->getSize());

    Bytes short3(320 * 240 * 3 - 1);
    // Exactly the bytes of 20000 x 1 RGB24 pixels, so the width and not the byte count is what has
    // to be refused.
    Bytes wide(20000 * 3);
    Bytes nal{0x65, 0x88};
    struct Case {
        const char* name;
        AutoVideoSample picture;
        int result;
    };
    const Case cases[] = {
        {"Null", AutoVideoSample(), kEncodeNoSample},
        {"H264", VideoSample::create(stH264, 320, 240, nal), kEncodeUnsupported},
        {"Audio", VideoSample::create(stAudio, 0, 0, nal), kEncodeUnsupported},
        {"OneByteShort", VideoSample::create(stRGB24, 320, 240, short3), kEncodeBadSize},
        {"ZeroWidth", VideoSample::create(stRGB24, 0, 240, Bytes()), kEncodeBadSize},
        {"WiderThanLimit", VideoSample::create(stRGB24, 20000, 1, wide), kEncodeBadSize},
    };
    for (const Case& c : cases) {
        AutoVideoSample out;
        EXPECT_EQ(encoder.encode(c.picture, out, 0.7), c.result) << c.name;
        EXPECT_FALSE(out) << c.name;
    }
}

// Gray is full range both ways: white stays 255 and black 0, not 235 and 16.
TEST(PictureScaler, ResizesAndConvertsToFullRangeGray) {
    Bytes bw(64 * 48 * 3, 0);
    // Half of the 9216 bytes is 4608, or 24 rows of 192, so the border falls between two rows and
    // the first and last pixels are pure white and black.
    for (size_t i = 0; i < bw.size() / 2; ++i) bw[i] = 255;  // top half white
    const auto picture = VideoSample::create(stRGB24, 64, 48, bw);
    AutoVideoSample gray;
    ASSERT_EQ(toGray(picture, gray), 0);
    EXPECT_EQ(gray->sampleType(), stGray);
    EXPECT_EQ(gray->getSize(), 64 * 48);
    EXPECT_EQ(gray->getData()[0], 255);
    EXPECT_EQ(gray->getData()[64 * 48 - 1], 0);

    AutoVideoSample small;
    ASSERT_EQ(resizePicture(makePicture(stRGB32, 640, 480), small, 160, 120), 0);
    EXPECT_EQ(small->sampleType(), stRGB32);
    EXPECT_EQ(small->getSize(), 160 * 120 * 4);
    EXPECT_EQ(small->getTime(), 42.0);

    // One row short: 3008 bytes where 64 x 48 gray needs 3072.
    EXPECT_EQ(resizePicture(VideoSample::create(stGray, 64, 48, Bytes(64 * 47)), small, 32, 24),
              kScaleBadSize);
    EXPECT_EQ(resizePicture(makePicture(stGray, 64, 48), small, 0, 24), kScaleBadSize);
    EXPECT_EQ(toGray(AutoVideoSample(), small), kScaleNoSample);
    // small held the 160 x 120 picture before these refusals, so finding it empty shows that a
    // failed call clears its output.
    EXPECT_FALSE(small);
}

// The size of the source, the size asked for and the size expected. The expected one is the source
// at 1/1, 1/2, 1/4 or 1/8, whichever comes nearest to the asked width times height; the asked
// shape itself is not kept.
struct ScaleCase {
    int sourceWidth, sourceHeight, width, height, outWidth, outHeight;
};

// JPEG and raw sources of the same picture give thumbnails of the same size.
class JpegThumbnailTest : public testing::TestWithParam<ScaleCase> {
protected:
    static void SetUpTestSuite() { dir_ = std::make_unique<QNTest::TempDir>(); }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::unique_ptr<QNTest::TempDir> dir_;
};
std::unique_ptr<QNTest::TempDir> JpegThumbnailTest::dir_;

TEST_P(JpegThumbnailTest, PicksTheJpegScaleNearestTheAskedArea) {
    const ScaleCase& c = GetParam();
    const std::string size = std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight);
    const Bytes jpegBytes = QNTest::makeJpeg(dir_->path(), size);
    // Reads the file that makeJpeg() has just left in the folder, so it has to come second and the
    // name has to match that helper's. Both sources then hold the same picture.
    const Bytes rgb = QNTest::ffmpegRgb24(dir_->path() / ("picture-" + size + "-yuvj420p.jpg"));
    ASSERT_FALSE(HasFailure());
    auto jpeg = VideoSample::create(stJPEG, c.sourceWidth, c.sourceHeight, jpegBytes);
    auto raw = VideoSample::create(stRGB24, c.sourceWidth, c.sourceHeight, rgb);
    jpeg->setTime(7.0);
    raw->setTime(7.0);
    for (const AutoVideoSample* source : {&jpeg, &raw}) {
        const char* kind = (*source)->sampleType() == stJPEG ? "JPEG" : "RGB24";
        AutoVideoSample out;
        ASSERT_EQ(createJpegThumbnail(*source, out, c.width, c.height, 0.4), 0) << kind;
        EXPECT_EQ(jpegSize(out), std::make_pair(c.outWidth, c.outHeight)) << kind;
        EXPECT_EQ(out->getWidth(), c.outWidth) << kind;
        EXPECT_EQ(out->getTime(), 7.0) << kind;
    }
}

// The areas decide. For 640 x 480 asked at 240 x 180 (43200 pixels), 1/4 gives 19200, 24000 away,
// and 1/2 gives 76800, 33600 away, so 160 x 120 wins. In the tie 12500 is asked, and 20000 and
// 5000 are both 7500 away. For 322 x 242 a quarter is 80.5 x 60.5, hence 81 x 61.
INSTANTIATE_TEST_SUITE_P(Table, JpegThumbnailTest,
                         testing::Values(ScaleCase{1920, 1080, 240, 180, 240, 135},  // event thumbnails
                                         ScaleCase{640, 480, 240, 180, 160, 120},
                                         ScaleCase{1280, 960, 240, 180, 160, 120},
                                         ScaleCase{1280, 960, 320, 240, 320, 240},  // a live image
                                         ScaleCase{200, 100, 125, 100, 200, 100},   // a tie keeps the larger
                                         ScaleCase{322, 242, 80, 60, 81, 61},       // sides round up
                                         ScaleCase{320, 240, 1280, 960, 320, 240}));  // never enlarged

// Exactly the asked size whatever the source's kind and shape.
TEST(ResizeSampleToJpeg, GivesExactlyTheAskedSize) {
    QNTest::TempDir dir;
    const Bytes jpegBytes = QNTest::makeJpeg(dir.path(), "1920x1080");
    ASSERT_FALSE(HasFailure());
    auto jpeg = VideoSample::create(stJPEG, 1920, 1080, jpegBytes);
    jpeg->setTime(42.0);
    // The 100 x 100 source has to grow to 160 wide here, where createJpegThumbnail() would leave
    // it at its own size.
    for (const AutoVideoSample& source : {jpeg, makePicture(stRGB24, 640, 480),
                                          makePicture(stRGB32, 320, 240), makePicture(stGray, 100, 100)}) {
        AutoVideoSample out;
        ASSERT_EQ(resizeSampleToJpeg(source, out, 160, 120, 0.2), 0) << source->sampleType();
        EXPECT_EQ(jpegSize(out), std::make_pair(160, 120)) << source->sampleType();
        EXPECT_EQ(out->getTime(), 42.0);
    }
}

TEST(JpegThumbnail, RefusesWhatItCannotShrink) {
    QNTest::TempDir dir;
    const Bytes jpegBytes = QNTest::makeJpeg(dir.path(), "320x240");
    Bytes nal{0x65, 0x88};
    const Bytes broken(jpegBytes.begin(), jpegBytes.begin() + 100);
    // width is the width asked of the thumbnail, not the sample's; the asked height is 120 in each
    // case.
    struct Case {
        const char* name;
        AutoVideoSample sample;
        int width;
        int result;
    };
    const Case cases[] = {
        {"Null", AutoVideoSample(), 160, kThumbnailNoSample},
        {"H264", VideoSample::create(stH264, 320, 240, nal), 160, kThumbnailUnsupported},
        {"Audio", VideoSample::create(stAudio, 0, 0, nal), 160, kThumbnailUnsupported},
        {"RawOfWrongByteCount", VideoSample::create(stRGB24, 320, 240, Bytes(100)), 160,
         kThumbnailUnsupported},
        {"ZeroWidth", VideoSample::create(stJPEG, 320, 240, jpegBytes), 0, kThumbnailBadSize},
        {"BrokenJpeg", VideoSample::create(stJPEG, 320, 240, broken), 160, kThumbnailDecodeFailed},
    };
    // Both functions have to refuse a sample with the same code, so a caller can handle their
    // failures alike.
    for (const Case& c : cases) {
        AutoVideoSample out;
        EXPECT_EQ(createJpegThumbnail(c.sample, out, c.width, 120, 0.4), c.result) << c.name;
        EXPECT_FALSE(out) << c.name;
        EXPECT_EQ(resizeSampleToJpeg(c.sample, out, c.width, 120, 0.4), c.result) << c.name;
        EXPECT_FALSE(out) << c.name;
    }
}

}  // namespace
