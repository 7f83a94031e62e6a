// The motion detector: levels and rectangles on synthetic pictures of every input kind, a box
// moving over a still background in ffmpeg-made JPEG and H.264 clips, and input it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Analytics/MotionDetector.h"
#include "QNLib/Codecs/Audio/IAudioDecoder.h"
#include "QNLib/Codecs/Video/AudioSample.h"
#include "QNLib/Codecs/Video/CodecFactory.h"
#include "tests/media/MediaTools.h"
#include "tests/support/TestSupport.h"

using QNLib::AutoVideoSample;
using QNLib::VideoSample;
using QNLib::Analytics::DetectionResult;
using QNLib::Analytics::MotionDetector;
using QNLib::Analytics::Polygons;
using namespace QNLib::Analytics;
using Bytes = std::vector<uint8_t>;

namespace {

const Polygons kWholePicture = {};
const Polygons kRightHalf = {{{0.5, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.5, 1.0}}};

// A still background (a gradient with a grid, so that scaling has edges to blur) with an optional
// bright square; sizes and the square in pixels of this picture.
struct Square {
    int x = 0, y = 0, w = 0, h = 0;
    int value = 230;
};

Bytes grayFrame(int width, int height, const Square& square = {}, int offset = 0) {
    Bytes gray(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int v = 40 + (x * 60) / width + (y * 30) / height + offset;
            if (x % 16 == 0 || y % 16 == 0) v += 40;
            if (x >= square.x && x < square.x + square.w && y >= square.y && y < square.y + square.h)
                v = square.value;
            gray[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    return gray;
}

// The same picture as a sample of the kind asked for (JPEG through our encoder).
AutoVideoSample picture(int kind, int width, int height, const Bytes& gray) {
    if (kind == QNLib::stGray) return VideoSample::create(QNLib::stGray, width, height, gray);
    const int bpp = kind == QNLib::stRGB32 ? 4 : 3;
    Bytes pixels;
    pixels.reserve(gray.size() * bpp);
    for (uint8_t g : gray) {
        pixels.insert(pixels.end(), {g, g, g});
        if (bpp == 4) pixels.push_back(255);  // BGRA: alpha last
    }
    auto rgb = VideoSample::create(kind == QNLib::stJPEG ? QNLib::stRGB24 : kind, width, height, pixels);
    if (kind != QNLib::stJPEG) return rgb;
    AutoVideoSample jpeg;
    auto encoder = QNLib::Codecs::Video::createVideoEncoder(QNLib::Codecs::Video::kEncoderJpeg);
    EXPECT_EQ(encoder->encode(rgb, jpeg, 0.95), 0);
    return jpeg;
}

void expectRect(const QNLib::OverlayRect& r, double x, double y, double w, double h, double tolerance) {
    EXPECT_NEAR(r.x, x, tolerance);
    EXPECT_NEAR(r.y, y, tolerance);
    EXPECT_NEAR(r.w, w, tolerance);
    EXPECT_NEAR(r.h, h, tolerance);
}

TEST(MotionDetector, AnalysisSizeAndJpegScale) {
    struct Case {
        int width, height, analysisWidth, analysisHeight, denominator;
    };
    const Case cases[] = {
        {1280, 960, 160, 120, 8}, {1920, 1080, 160, 90, 8}, {640, 480, 160, 120, 4}, {352, 288, 147, 120, 2},
        {320, 240, 160, 120, 2},  {160, 120, 160, 120, 1},  {100, 50, 100, 50, 1},   {2000, 10, 160, 1, 8},
        {161, 120, 160, 119, 1},  {1279, 961, 160, 120, 8},
    };
    for (const Case& c : cases) {
        int w = 0;
        int h = 0;
        MotionDetector::analysisSize(c.width, c.height, w, h);
        EXPECT_EQ(w, c.analysisWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.analysisHeight) << c.width << "x" << c.height;
        EXPECT_EQ(MotionDetector::jpegScaleDenominator(c.width, c.height, w, h), c.denominator)
            << c.width << "x" << c.height;
    }
}

// Two gray pictures at the analysis size: the level and rectangle of the second.
struct SyntheticCase {
    const char* name;
    Polygons polygons;
    Square square;     // in the second picture only
    int secondOffset;  // added to every background pixel of the second picture
    int level;
    QNLib::OverlayRect rect;
};

class MotionSynthetic : public testing::TestWithParam<SyntheticCase> {};

TEST_P(MotionSynthetic, LevelAndRectangle) {
    const SyntheticCase& c = GetParam();
    MotionDetector detector(c.polygons);
    DetectionResult result;
    ASSERT_EQ(detector.detect(picture(QNLib::stGray, 160, 120, grayFrame(160, 120)), result), 0);
    EXPECT_EQ(result.level, 0);
    EXPECT_TRUE(result.rect.isEmpty());
    ASSERT_EQ(detector.detect(picture(QNLib::stGray, 160, 120, grayFrame(160, 120, c.square, c.secondOffset)),
                              result),
              0);
    EXPECT_EQ(result.level, c.level);
    expectRect(result.rect, c.rect.x, c.rect.y, c.rect.w, c.rect.h, 1e-6);
    EXPECT_FALSE(result.decodedPicture);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, MotionSynthetic,
    testing::Values(
        SyntheticCase{"Identical", kWholePicture, {}, 0, 0, {}},
        // 48 x 40 of 160 x 120: 10 per cent.
        SyntheticCase{
            "SquareOfTenPerCent", kWholePicture, {32, 40, 48, 40}, 0, 10, {0.2f, 1 / 3.0f, 0.3f, 1 / 3.0f}},
        SyntheticCase{"SquareOutsideTheArea", kRightHalf, {16, 40, 48, 40}, 0, 0, {}},
        // 1920 of the area's 9600 pixels.
        SyntheticCase{
            "SquareInsideTheArea", kRightHalf, {96, 40, 48, 40}, 0, 20, {0.6f, 1 / 3.0f, 0.3f, 1 / 3.0f}},
        // Only the part inside the area counts, in the level and in the rectangle.
        SyntheticCase{
            "SquareAcrossTheAreaEdge", kRightHalf, {64, 0, 32, 120}, 0, 20, {0.5f, 0.0f, 0.1f, 1.0f}},
        SyntheticCase{
            "MaskOfNoPixels", {{{0.001, 0.001}, {0.003, 0.001}, {0.002, 0.003}}}, {0, 0, 160, 120}, 0, 0, {}},
        SyntheticCase{
            "EverythingChanged", kWholePicture, {0, 0, 160, 120, 255}, -200, 100, {0.0f, 0.0f, 1.0f, 1.0f}},
        // Strictly more than 20 grey levels is a change.
        SyntheticCase{"DifferenceOfTwenty", kWholePicture, {}, 20, 0, {}},
        SyntheticCase{"DifferenceOfTwentyOne", kWholePicture, {}, 21, 100, {0.0f, 0.0f, 1.0f, 1.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 10 per cent square in a larger picture of each input kind: converted to the analysis size
// first, so the level and the rectangle stay those of the picture.
TEST(MotionDetector, EveryInputKindAndSize) {
    struct Case {
        const char* name;
        int kind, width, height;
    };
    const Case cases[] = {
        {"Gray", QNLib::stGray, 320, 240},          {"RGB24", QNLib::stRGB24, 320, 240},
        {"RGB32", QNLib::stRGB32, 320, 240},        {"JPEG", QNLib::stJPEG, 320, 240},
        {"JPEG1280x960", QNLib::stJPEG, 1280, 960}, {"JPEG1920x1080", QNLib::stJPEG, 1920, 1080},
        {"RGB24Small", QNLib::stRGB24, 80, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Square square{c.width / 5, c.height / 3, c.width * 3 / 10, c.height / 3};
        MotionDetector detector(kWholePicture);
        DetectionResult result;
        ASSERT_EQ(detector.detect(picture(c.kind, c.width, c.height, grayFrame(c.width, c.height)), result),
                  0);
        EXPECT_EQ(result.level, 0);
        ASSERT_EQ(
            detector.detect(picture(c.kind, c.width, c.height, grayFrame(c.width, c.height, square)), result),
            0);
        EXPECT_GE(result.level, 9);
        EXPECT_LE(result.level, 11);
        expectRect(result.rect, 0.2, 1 / 3.0, 0.3, 1 / 3.0, 0.02);
        // Unchanged again: no motion.
        ASSERT_EQ(
            detector.detect(picture(c.kind, c.width, c.height, grayFrame(c.width, c.height, square)), result),
            0);
        EXPECT_EQ(result.level, 0);
    }
}

TEST(MotionDetector, SizeChangeRestartsTheComparison) {
    MotionDetector detector(kWholePicture);
    DetectionResult result;
    const Square big{64, 80, 96, 80};
    ASSERT_EQ(detector.detect(picture(QNLib::stGray, 160, 120, grayFrame(160, 120)), result), 0);
    // Another size with a square where there was none: the first picture of its size, though both
    // sizes are analysed at 160 x 120.
    ASSERT_EQ(detector.detect(picture(QNLib::stGray, 320, 240, grayFrame(320, 240, big)), result), 0);
    EXPECT_EQ(result.level, 0);
    ASSERT_EQ(detector.detect(picture(QNLib::stGray, 320, 240, grayFrame(320, 240)), result), 0);
    EXPECT_EQ(result.level, 10);
    ASSERT_EQ(detector.detect(picture(QNLib::stGray, 80, 60, grayFrame(80, 60)), result), 0);
    EXPECT_EQ(result.level, 0);
}

// Refused pictures leave the last analysed one in place.
TEST(MotionDetector, RefusesBadInputAndKeepsItsReference) {
    const auto jpeg = picture(QNLib::stJPEG, 320, 240, grayFrame(320, 240));
    const Bytes good(jpeg->getData(), jpeg->getData() + jpeg->getSize());
    auto patchedJpeg = [&](int width, int height) {
        Bytes b = good;
        for (size_t i = 0; i + 9 < b.size(); ++i) {
            if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
                b[i + 5] = static_cast<uint8_t>(height >> 8);
                b[i + 6] = static_cast<uint8_t>(height);
                b[i + 7] = static_cast<uint8_t>(width >> 8);
                b[i + 8] = static_cast<uint8_t>(width);
                break;
            }
        }
        return VideoSample::create(QNLib::stJPEG, width, height, b);
    };
    Bytes corrupt(good.begin(), good.begin() + 2);
    corrupt.resize(600, 0x5A);
    QNLib::H264MediaType h;
    h.width = 320;
    h.height = 240;
    h.sprop1 = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0xC8};
    h.sprop2 = {0x68, 0xCE, 0x3C, 0x80};
    const auto mt = QNLib::MediaType::createH264(h);
    ASSERT_TRUE(mt);
    const Bytes slice{0x41, 0x9A, 0x02, 0x03, 0x04};
    Bytes garbageIdr{0x65, 0x88, 0x84};
    garbageIdr.resize(400, 0xA5);
    const Bytes rgb(320 * 240 * 3, 0);
    struct Case {
        const char* name;
        AutoVideoSample sample;
        int code;
    };
    const Case cases[] = {
        {"NoPicture", AutoVideoSample(), kDetectNoSample},
        {"Audio", QNLib::createAudioSample(good.data(), 160), kDetectUnsupported},
        {"Png", VideoSample::create(QNLib::stPNG, 320, 240, good), kDetectUnsupported},
        {"RawOneByteShort", VideoSample::create(QNLib::stRGB24, 320, 240, Bytes(rgb.begin(), rgb.end() - 1)),
         kDetectBadPicture},
        {"RawOneByteLong", VideoSample::create(QNLib::stRGB32, 320, 240, Bytes(320 * 240 * 4 + 1)),
         kDetectBadPicture},
        {"RawZeroSize", VideoSample::create(QNLib::stGray, 0, 0, Bytes()), kDetectBadPicture},
        {"JpegHeaderCut",
         VideoSample::create(QNLib::stJPEG, 320, 240, Bytes(good.begin(), good.begin() + 100)),
         kDetectDecodeFailed},
        {"JpegCorrupt", VideoSample::create(QNLib::stJPEG, 320, 240, corrupt), kDetectDecodeFailed},
        {"JpegAboveOurLimit", patchedJpeg(20000, 20000), kDetectBadPicture},
        {"Jpeg65535Square", patchedJpeg(65535, 65535), kDetectDecodeFailed},  // TurboJPEG's own limit
        {"JpegEmptySize", VideoSample::create(QNLib::stJPEG, 320, 240, Bytes()), kDetectDecodeFailed},
        {"H264NotKeyFrame", QNLib::createH264Sample(slice.data(), slice.size(), mt), kDetectNotKeyFrame},
        {"H264WithoutMediaType", VideoSample::create(QNLib::stH264, 320, 240, garbageIdr),
         kDetectUnsupported},
        {"H264Garbage", QNLib::createH264Sample(garbageIdr.data(), garbageIdr.size(), mt),
         kDetectDecodeFailed},
    };
    MotionDetector detector(kWholePicture);
    DetectionResult result;
    ASSERT_EQ(detector.detect(jpeg, result), 0);
    for (const Case& c : cases) {
        result.level = 55;
        EXPECT_EQ(detector.detect(c.sample, result), c.code) << c.name;
        EXPECT_EQ(result.level, 0) << c.name;
        EXPECT_FALSE(result.decodedPicture) << c.name;
    }
    ASSERT_EQ(
        detector.detect(picture(QNLib::stJPEG, 320, 240, grayFrame(320, 240, {64, 80, 96, 80})), result), 0);
    EXPECT_GE(result.level, 9);
}

// A white box crossing a still grid from left to right at 16 pixels per picture, 5 pictures a
// second; the motion area is the right half. Made by ffmpeg as MJPEG and as H.264 of key frames
// only.
class MotionClip : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QNTest::TempDir>();
        const std::string input =
            "ffmpeg -v error -y -f lavfi -i "
            "'color=c=0x303030:s=320x240:r=5:d=6,drawgrid=w=20:h=20:t=1:c=0x909090' "
            "-f lavfi -i 'color=c=white:s=48x48:r=5:d=6' "
            "-filter_complex '[0][1]overlay=x=t*80-48:y=88:eval=frame:shortest=1' ";
        const auto mjpeg = dir_->path() / "box.mjpeg";
        const auto h264 = dir_->path() / "box.264";
        ASSERT_TRUE(QNTest::runCommand(input + "-c:v mjpeg -q:v 2 -f mjpeg " + mjpeg.string()));
        ASSERT_TRUE(QNTest::runCommand(input + "-c:v libx264 -bf 0 -g 1 -qp 12 -pix_fmt yuv420p -f h264 " +
                                       h264.string()));
        jpeg_ = QNTest::jpegPictures(QNTest::readBytes(mjpeg));
        h264_ = QNTest::h264Pictures(QNTest::readBytes(h264), 320, 240);
    }
    static void TearDownTestSuite() {
        jpeg_.clear();
        h264_.clear();
        dir_.reset();
    }

    // The box's left edge in picture n, in pixels (it enters from the left).
    static int boxLeft(int n) { return 16 * n - 48; }

    void checkClip(const std::vector<AutoVideoSample>& pictures, bool h264) {
        ASSERT_EQ(pictures.size(), 30u);
        MotionDetector detector(kRightHalf);
        DetectionResult result;
        float lastX = 0.0f;
        for (size_t n = 0; n < pictures.size(); ++n) {
            SCOPED_TRACE("picture " + std::to_string(n));
            ASSERT_EQ(detector.detect(pictures[n], result), 0);
            if (h264) {
                ASSERT_TRUE(result.decodedPicture);
                EXPECT_EQ(result.decodedPicture->sampleType(), QNLib::stRGB24);
                EXPECT_EQ(result.decodedPicture->getWidth(), 320);
                EXPECT_EQ(result.decodedPicture->getHeight(), 240);
                EXPECT_DOUBLE_EQ(result.decodedPicture->getTime(), pictures[n]->getTime());
            }
            const int i = static_cast<int>(n);
            if (n == 0 || i <= 9 || i >= 24) {
                // Before the box reaches the area (its right edge at 144 or less), and after it left.
                EXPECT_EQ(result.level, 0);
                EXPECT_TRUE(result.rect.isEmpty());
                continue;
            }
            if (i < 11) continue;  // the box's edge is on the area's edge
            EXPECT_GT(result.level, 0);
            // The changes lie in the area, on the box's rows (y from the top).
            EXPECT_GE(result.rect.x, 0.5f - 0.01f);
            EXPECT_NEAR(result.rect.y, 88 / 240.0, 0.02);
            EXPECT_NEAR(result.rect.h, 48 / 240.0, 0.02);
            if (boxLeft(i - 1) >= 160 && boxLeft(i) + 48 <= 320) {
                // Wholly inside: the rectangle covers the box and moves with it.
                const double centre = (boxLeft(i) + 24) / 320.0;
                EXPECT_LE(result.rect.x, centre);
                EXPECT_GE(result.rect.x + result.rect.w, centre);
                EXPECT_GT(result.rect.x, lastX);
                lastX = result.rect.x;
            }
        }
    }

    static std::unique_ptr<QNTest::TempDir> dir_;
    static std::vector<AutoVideoSample> jpeg_;
    static std::vector<AutoVideoSample> h264_;
};

std::unique_ptr<QNTest::TempDir> MotionClip::dir_;
std::vector<AutoVideoSample> MotionClip::jpeg_;
std::vector<AutoVideoSample> MotionClip::h264_;

TEST_F(MotionClip, JpegLevelRisesOnlyWhileTheBoxIsInTheArea) {
    checkClip(jpeg_, false);
}

TEST_F(MotionClip, H264KeyFramesGiveTheSameAndTheirPictures) {
    checkClip(h264_, true);
}

}  // namespace
