// The H.264 and JPEG decoders and the codec factory, against ffmpeg's own decoding of ffmpeg-made
// pictures, and on bad input.
#include <gtest/gtest.h>

#include <memory>

#include "QNLib/Codecs/Video/CodecFactory.h"
#include "QNLib/Codecs/Video/FfmpegH264Decoder.h"
#include "QNLib/Codecs/Video/FfmpegJpegDecoder.h"
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"
#include "tests/media/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace QNLib;
using namespace QNLib::Codecs::Video;
using QNTest::Bytes;

namespace {

// On the 8-bit scale 40 dB is a root-mean-square error of 255 / 10^(40/20) = 2.55 levels, so small
// rounding differences between two decoders pass where a byte-for-byte comparison would fail.
constexpr double kMinPsnr = 40.0;

// The sample claims a size of 0 x 0, so the sizes the tests read from a decoded picture must come
// from the JPEG bytes. DecodesLikeFfmpeg expects the time 12.5 back.
AutoVideoSample jpegSample(const Bytes& bytes) {
    auto sample = VideoSample::create(stJPEG, 0, 0, bytes);
    sample->setTime(12.5);
    return sample;
}

// Restores the decoder switches a test changed.
class SwitchGuard {
public:
    // The switches outlive a test, so one left off would change what createVideoDecoder returns to
    // later tests. All five are turned on rather than set back to saved values. As a destructor
    // this also runs when an ASSERT leaves the test early.
    ~SwitchGuard() {
        setAppleH264DecoderEnabled(true);
        setAppleJpegDecoderEnabled(true);
        setTurboJpegDecoderEnabled(true);
        setFfmpegJpegDecoderEnabled(true);
        setFfmpegH264DecoderEnabled(true);
    }
};

// The slice count is used three times: to make the clip, to check how many units a picture has,
// and to choose the decode call. The name becomes the end of the test's name, so it must be unique
// and hold only letters, digits or underscores.
struct H264Case {
    const char* name;
    int slices;
    const char* pixFmt;
    int width;  // and 360 high
};

class H264DecoderTest : public testing::TestWithParam<H264Case> {
protected:
    QNTest::TempDir dir_;
};

// Key frames of 1 and 4 slices, limited and full range, through the factory's decoder: the
// picture has the frame's size and the input's time, and matches ffmpeg's rgb24 of the same
// frame (a full-range frame read as limited range falls far below the bound).
TEST_P(H264DecoderTest, DecodesKeyFrameLikeFfmpeg) {
    const H264Case& c = GetParam();
    // Two pictures, so that the one decoder is used again with other content and another time.
    const auto clip =
        QNTest::makeH264Clip(dir_.path(), std::to_string(c.width) + "x360", 2, c.slices, c.pixFmt, 1);
    // A fatal assertion inside a helper only returns from the helper. Without this check the test
    // would go on to index an incomplete clip.
    ASSERT_FALSE(HasFailure());
    auto decoder = createVideoDecoder(clip.mediaType);
    ASSERT_TRUE(decoder);
    for (size_t picture = 0; picture < 2; ++picture) {
        // Times 100 and 101: a decoder that kept the first picture's time would fail on the
        // second.
        const auto units = QNTest::samplesOf(clip, picture, 100.0 + picture);
        // A four-slice picture has to arrive as four units, or the case would not exercise the
        // joining of slices.
        ASSERT_EQ(units.size(), static_cast<size_t>(c.slices));
        AutoVideoSample out;
        // A single unit goes through decode, several through decodePicture, which needs all units
        // of the picture in one call. The cases thus cover both entry points.
        ASSERT_EQ(c.slices == 1 ? decoder->decode(units[0], out) : decoder->decodePicture(units, out), 0);
        EXPECT_EQ(out->sampleType(), stRGB24);
        EXPECT_EQ(out->getWidth(), c.width);
        EXPECT_EQ(out->getHeight(), 360);
        EXPECT_EQ(out->getTime(), 100.0 + picture);
        EXPECT_GE(QNTest::psnr(out, clip.rgb[picture]), kMinPsnr) << "picture " << picture;
    }
}

// The odd width leaves a remainder: 346 is 21 groups of 16 pixels and 10 more, while 640 is
// exactly 40 groups.
INSTANTIATE_TEST_SUITE_P(Slices, H264DecoderTest,
                         testing::Values(H264Case{"OneSliceLimitedRange", 1, "yuv420p", 640},
                                         H264Case{"FourSlicesLimitedRange", 4, "yuv420p", 640},
                                         H264Case{"OneSliceFullRange", 1, "yuvj420p", 640},
                                         H264Case{"FourSlicesFullRange", 4, "yuvj420p", 640},
                                         // rows that are not whole groups of the converter's vector code
                                         H264Case{"OddWidth", 1, "yuv420p", 346}),
                         [](const auto& info) { return std::string(info.param.name); });

// The picture size comes from the decoded frame, not from the media type's (possibly stale) size.
TEST(H264Decoder, SizeIsTheDecodedFramesAndStreamModeDecodesEveryPicture) {
    QNTest::TempDir dir;
    const auto clip = QNTest::makeH264Clip(dir.path(), "352x288", 6, 1, "yuv420p", 3);
    ASSERT_FALSE(HasFailure());
    // This is a copy, so the clip's own type keeps its true size. The parameter sets stay valid
    // and only the two size fields are wrong.
    H264MediaType stale = *clip.mediaType->getH264();
    stale.width = 1920;
    stale.height = 1080;
    const MediaTypePtr mt = MediaType::createH264(stale);
    // One decoder takes every picture in order, because a P picture is built from pictures decoded
    // before it. A new decoder for each picture, or another order, would break the loop.
    FfmpegH264Decoder stream(H264DecodeMode::Stream);
    for (size_t picture = 0; picture < clip.units.size(); ++picture) {
        // The clip has one slice per picture, so unit 0 is the whole picture.
        auto unit = createH264Sample(clip.units[picture][0].data(), clip.units[picture][0].size(), mt);
        AutoVideoSample out;
        ASSERT_EQ(stream.decode(unit, out), 0) << "picture " << picture;
        EXPECT_EQ(out->getWidth(), 352);
        EXPECT_EQ(out->getHeight(), 288);
        EXPECT_GE(QNTest::psnr(out, clip.rgb[picture]), kMinPsnr) << "picture " << picture;
    }
    // The key-frame decoder refuses the P pictures between the key frames.
    FfmpegH264Decoder keyFrames;
    AutoVideoSample out;
    // Picture 1 is intact but depends on picture 0, so the answer is kDecodeUnsupported and not
    // kDecodeFailed, the code for damaged data.
    EXPECT_EQ(keyFrames.decode(createH264Sample(clip.units[1][0].data(), clip.units[1][0].size(), mt), out),
              kDecodeUnsupported);
    EXPECT_FALSE(out);
}

// One decoder goes through all the bad inputs and then gets a good key frame, so state left behind
// by a refusal would show. Each refusal must also leave the output empty.
TEST(H264Decoder, RefusesBadInputAndStillDecodesAfterwards) {
    QNTest::TempDir dir;
    const auto clip = QNTest::makeH264Clip(dir.path(), "320x240", 1, 1, "yuv420p", 1);
    ASSERT_FALSE(HasFailure());
    const Bytes& idr = clip.units[0][0];
    // The first byte makes the noise look like a key frame: 0x65 & 0x1F = 5, the IDR slice type.
    // The unit is therefore not turned away by its type, and the expected result is kDecodeFailed.
    Bytes garbage(400, 0x5A);
    garbage[0] = 0x65;  // an IDR slice header byte before noise
    Bytes truncatedHeader{0x65};
    struct Case {
        const char* name;
        std::vector<AutoVideoSample> units;
        int result;
    };
    // The codes separate three situations: nothing to decode, input of the wrong kind, and data
    // that fails in decoding. OneByte starts with the same byte as Garbage but expects
    // kDecodeUnsupported, in line with the sample rule that a unit of one byte is no key frame.
    const Case cases[] = {
        {"NoUnits", {}, kDecodeNoSample},
        {"NullUnit", {AutoVideoSample()}, kDecodeNoSample},
        {"JpegSample", {jpegSample(QNTest::makeJpeg(dir.path(), "64x48"))}, kDecodeUnsupported},
        {"NoMediaType", {VideoSample::create(stH264, 320, 240, idr)}, kDecodeUnsupported},
        {"RawMediaType",
         {VideoSample::create(stH264, 320, 240, idr, MediaType::createRaw(320, 240))},
         kDecodeUnsupported},
        {"Garbage", {createH264Sample(garbage.data(), garbage.size(), clip.mediaType)}, kDecodeFailed},
        {"OneByte", {createH264Sample(truncatedHeader.data(), 1, clip.mediaType)}, kDecodeUnsupported},
    };
    FfmpegH264Decoder decoder;
    for (const Case& c : cases) {
        AutoVideoSample out;
        EXPECT_EQ(decoder.decodePicture(c.units, out), c.result) << c.name;
        EXPECT_FALSE(out) << c.name;
    }
    AutoVideoSample out;
    ASSERT_EQ(decoder.decodePicture(QNTest::samplesOf(clip, 0, 1.0), out), 0);
    EXPECT_GE(QNTest::psnr(out, clip.rgb[0]), kMinPsnr);
}

// Each decoder against its library's own program: djpeg for TurboJPEG, ffmpeg for libavcodec (the
// two differ in chroma upsampling by more than the bound).
struct JpegDecoderCase {
    const char* name;
    // A plain function pointer is enough because the lambdas that fill it capture nothing. Each
    // test calls it for a decoder of its own.
    std::unique_ptr<IDecoder> (*make)();
    bool djpegReference;
};

// The picture and both references are static, so the outside programs run once per suite and not
// once per test. The TEST_F below forms a suite of its own on this fixture, so the setup runs
// again for it, and GetParam() must not be called there.
class JpegDecoderTest : public testing::TestWithParam<JpegDecoderCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QNTest::TempDir>();
        jpeg_ = QNTest::makeJpeg(dir_->path(), "640x480");
        // The reference programs read a file while makeJpeg returns bytes, so this name has to
        // agree with the one makeJpeg writes.
        const auto file = dir_->path() / "picture-640x480-yuvj420p.jpg";
        ffmpegReference_ = QNTest::ffmpegRgb24(file);
        djpegReference_ = QNTest::djpegRgb24(file, 640, 480);
    }
    // Ends the directory's life here and not at the destruction of statics. The byte vectors stay
    // valid without the file.
    static void TearDownTestSuite() { dir_.reset(); }

    static std::unique_ptr<QNTest::TempDir> dir_;
    static Bytes jpeg_;
    static Bytes ffmpegReference_;
    static Bytes djpegReference_;
};
std::unique_ptr<QNTest::TempDir> JpegDecoderTest::dir_;
Bytes JpegDecoderTest::jpeg_;
Bytes JpegDecoderTest::ffmpegReference_;
Bytes JpegDecoderTest::djpegReference_;

TEST_P(JpegDecoderTest, DecodesLikeFfmpeg) {
    auto decoder = GetParam().make();
    AutoVideoSample out;
    ASSERT_EQ(decoder->decode(jpegSample(jpeg_), out), 0);
    EXPECT_EQ(out->sampleType(), stRGB24);
    EXPECT_EQ(out->getWidth(), 640);
    EXPECT_EQ(out->getHeight(), 480);
    EXPECT_EQ(out->getTime(), 12.5);
    EXPECT_GE(QNTest::psnr(out, GetParam().djpegReference ? djpegReference_ : ffmpegReference_), kMinPsnr);
}

// The picture with its frame header claiming another size.
Bytes withFrameSize(Bytes jpeg, int width, int height) {
    // Walks the segments from just after the two-byte start marker. The length at i + 2 counts
    // itself but not the marker, hence the extra 2: a segment at 2 with length 16 is followed by
    // one at 20. The bound keeps every read and write up to i + 8 inside the buffer.
    for (size_t i = 2; i + 9 < jpeg.size(); i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3])) {
        // Matches just the baseline frame header; a progressive picture, marked 0xC2, would end in
        // the failure below.
        if (jpeg[i + 1] == 0xC0) {
            // Height comes before width, after the two length bytes and the precision byte. Both
            // are big-endian: 20000 is 0x4E20, stored as 4E 20.
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    }
    // Non-fatal, since googletest's fatal assertions can be used only in functions that return
    // void.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST_P(JpegDecoderTest, RefusesBrokenPicturesWithoutCrashing) {
    auto decoder = GetParam().make();
    const Bytes header(jpeg_.begin(), jpeg_.begin() + 20);
    Bytes garbage(300, 0x5A);
    garbage[0] = 0xFF;
    garbage[1] = 0xD8;
    struct Case {
        const char* name;
        Bytes bytes;
        int result;  // 0: any failure, the libraries differ
    };
    // Side and area are refused separately. 16385 x 16 is only 262,160 pixels, so its width alone
    // must be the reason; 9000 x 9000 has shorter sides, but its 81 million pixels are too many.
    const Case cases[] = {
        {"HeaderOnly", header, kDecodeFailed},
        {"GarbageAfterStart", garbage, 0},
        {"Claims65535x65535", withFrameSize(jpeg_, 65535, 65535), 0},  // beyond libjpeg's own limit
        {"Claims20000x20000", withFrameSize(jpeg_, 20000, 20000), kDecodeBadSize},
        {"Claims16385Wide", withFrameSize(jpeg_, 16385, 16), kDecodeBadSize},
        {"Claims9000x9000", withFrameSize(jpeg_, 9000, 9000), kDecodeBadSize},  // above 64 Mpixel
        {"ClaimsZeroHeight", withFrameSize(jpeg_, 640, 0), 0},
    };
    for (const Case& c : cases) {
        AutoVideoSample out;
        const int rc = decoder->decode(jpegSample(c.bytes), out);
        // Success is 0, so 0 is free to mean "any failure" in the table; the code only has to be
        // negative.
        if (c.result == 0) {
            EXPECT_LT(rc, 0) << c.name;
        } else {
            EXPECT_EQ(rc, c.result) << c.name;
        }
        EXPECT_FALSE(out) << c.name;
    }
    AutoVideoSample out;
    EXPECT_EQ(decoder->decode(AutoVideoSample(), out), kDecodeNoSample);
    Bytes nal{0x65, 0x88, 0x84};
    EXPECT_EQ(decoder->decode(VideoSample::create(stH264, 0, 0, nal), out), kDecodeUnsupported);
    EXPECT_EQ(decoder->decode(jpegSample(jpeg_), out), 0) << "still decodes after the failures";
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, JpegDecoderTest,
    testing::Values(
        JpegDecoderCase{"TurboJpeg", [] { return std::unique_ptr<IDecoder>(new TurboJpegDecoder); }, true},
        JpegDecoderCase{"Ffmpeg", [] { return std::unique_ptr<IDecoder>(new FfmpegJpegDecoder); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Cameras that warn on every frame still give pictures: bytes between segments, and a picture cut
// short in its scan data, which the library fills in.
TEST_F(JpegDecoderTest, TurboJpegWarningsStillGivePictures) {
    // The three bytes go in right after the start marker. None is 0xFF, so none can be taken for
    // the beginning of a marker.
    Bytes extraneous = jpeg_;
    extraneous.insert(extraneous.begin() + 2, {0x12, 0x34, 0x56});
    // The cut lies in the scan data, so the frame header survives and the full 640 x 480 is still
    // expected.
    const Bytes truncated(jpeg_.begin(), jpeg_.begin() + jpeg_.size() * 2 / 3);
    TurboJpegDecoder decoder;
    for (const Bytes* bytes : std::initializer_list<const Bytes*>{&extraneous, &truncated}) {
        AutoVideoSample out;
        ASSERT_EQ(decoder.decode(jpegSample(*bytes), out), 0);
        EXPECT_EQ(out->getWidth(), 640);
        EXPECT_EQ(out->getHeight(), 480);
    }
    // Scaled decoding rounds each side up, as the thumbnail rule counts.
    AutoVideoSample gray;
    // A divisor of 8 gives 640 / 8 = 80 by 480 / 8 = 60. Gray takes one byte a pixel, so the size
    // of 4800 also shows that rows carry no padding.
    ASSERT_EQ(decoder.decodeScaled(jpeg_.data(), jpeg_.size(), 8, stGray, 3.0, gray), 0);
    EXPECT_EQ(gray->sampleType(), stGray);
    EXPECT_EQ(gray->getWidth(), 80);
    EXPECT_EQ(gray->getHeight(), 60);
    EXPECT_EQ(gray->getSize(), 80 * 60);
    // The library scales in eighths, and a third is not a whole number of them.
    EXPECT_EQ(decoder.decodeScaled(jpeg_.data(), jpeg_.size(), 3, stRGB24, 3.0, gray), kDecodeUnsupported);
}

TEST(CodecFactory, SwitchesChooseTheDecoder) {
    SwitchGuard guard;
    // The factory answers a raw media type with a JPEG decoder, so this type drives the JPEG
    // columns of the table and the H.264 type the last one.
    const MediaTypePtr raw = MediaType::createRaw(640, 480);
    QNLib::H264MediaType h;
    h.sprop1 = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00};
    h.sprop2 = {0x68, 0xCE, 0x3C, 0x80};
    const MediaTypePtr h264 = MediaType::createH264(h);
    struct Case {
        const char* name;
        bool apple, turbo, ffmpegJpeg, ffmpegH264;
        const char* jpeg;  // which JPEG decoder, or null
        bool hasH264;
    };
    // With both JPEG decoders on, TurboJPEG wins, and ffmpeg's is used only when it is off.
    // JpegAllOff leaves the platform switches on and still expects no JPEG decoder.
    const Case cases[] = {
        {"AllOn", true, true, true, true, "turbo", true},
        {"PlatformOffChangesNothing", false, true, true, true, "turbo", true},
        {"TurboOff", true, false, true, true, "ffmpeg", true},
        {"JpegAllOff", true, false, false, true, nullptr, true},
        {"H264Off", true, true, true, false, "turbo", false},
    };
    for (const Case& c : cases) {
        // All five switches are set in every round, so no row depends on the one before it.
        setAppleH264DecoderEnabled(c.apple);
        setAppleJpegDecoderEnabled(c.apple);
        setTurboJpegDecoderEnabled(c.turbo);
        setFfmpegJpegDecoderEnabled(c.ffmpegJpeg);
        setFfmpegH264DecoderEnabled(c.ffmpegH264);
        const auto jpeg = createVideoDecoder(raw);
        // The null check has to come first: building a std::string from a null pointer is
        // undefined.
        if (!c.jpeg) {
            EXPECT_FALSE(jpeg) << c.name;
        } else if (std::string(c.jpeg) == "turbo") {
            EXPECT_TRUE(dynamic_cast<TurboJpegDecoder*>(jpeg.get())) << c.name;
        } else {
            EXPECT_TRUE(dynamic_cast<FfmpegJpegDecoder*>(jpeg.get())) << c.name;
        }
        // A dynamic_cast of null gives null, so a factory that returns nothing reads as false here
        // without a branch of its own.
        EXPECT_EQ(bool(dynamic_cast<FfmpegH264Decoder*>(createVideoDecoder(h264).get())), c.hasH264)
            << c.name;
    }
    // The switches still stand as the last row left them, with ffmpeg's H.264 decoder off, while
    // these calls run.
    EXPECT_FALSE(createVideoDecoder(MediaTypePtr()));
    EXPECT_TRUE(createVideoEncoder(kEncoderJpeg));
    EXPECT_FALSE(createVideoEncoder(kEncoderH264));
}

}  // namespace
