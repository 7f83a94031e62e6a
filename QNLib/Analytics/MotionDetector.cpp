// The motion detector. No detection method is prescribed for the recorder; the one chosen here
// is plain gray frame differencing: each picture is brought to a gray picture of at most
// 160 x 120, a pixel inside the motion areas has changed when its value differs from the last
// analysed picture's by more than 20, and the level is the per cent of the areas' pixels that
// changed. H.264 cameras' key frames come decoded and decimated by the picture workers
// (detectScaled); a JPEG camera's picture is decoded here at a small JPEG scale, cheap enough for
// the service thread at one analysis per 0.2 s per camera.
#include "QNLib/Analytics/MotionDetector.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "QNLib/Analytics/MotionMask.h"
#include "QNLib/Codecs/Video/CodecFactory.h"
#include "QNLib/Codecs/Video/PictureScaler.h"
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Analytics {

using Codecs::Video::PictureScaler;
using Codecs::Video::TurboJpegDecoder;

namespace {

int fromScaleCode(int rc) {
    switch (rc) {
        case Codecs::Video::kScaleNoSample:
            return kDetectNoSample;
        case Codecs::Video::kScaleUnsupported:
            return kDetectUnsupported;
        case Codecs::Video::kScaleBadSize:
            return kDetectBadPicture;
        default:
            return kDetectDecodeFailed;
    }
}

int fromDecodeCode(int rc) {
    switch (rc) {
        case Codecs::Video::kDecodeNoSample:
            return kDetectNoSample;
        case Codecs::Video::kDecodeUnsupported:
            return kDetectUnsupported;
        case Codecs::Video::kDecodeBadSize:
            return kDetectBadPicture;
        default:
            return kDetectDecodeFailed;
    }
}

}  // namespace

struct MotionDetector::Impl {
    explicit Impl(Polygons p) : polygons(std::move(p)) {}

    // The analysis picture of the input, as gray bytes of gray->getWidth() x getHeight(), and the
    // input's own size in inputWidth x inputHeight.
    int toAnalysisGray(const AutoVideoSample& picture, AutoVideoSample& gray, DetectionResult& result);
    int jpegToGray(const AutoVideoSample& picture, AutoVideoSample& gray);
    int rawToGray(const AutoVideoSample& picture, AutoVideoSample& gray);
    int h264ToGray(const AutoVideoSample& picture, AutoVideoSample& gray, DetectionResult& result);
    // Compares the analysis picture with the last one (of a picture of inputWidth x inputHeight).
    void compare(const AutoVideoSample& gray, DetectionResult& result);

    Polygons polygons;
    TurboJpegDecoder jpegDecoder;
    PictureScaler scaler;
    // H.264 key frames: made for the media type of the first one, again when it changes.
    std::unique_ptr<Codecs::Video::IDecoder> h264Decoder;
    MediaTypePtr h264MediaType;
    bool h264DecoderFailed = false;  // for h264MediaType: not made again on every picture

    std::vector<uint8_t> mask;  // for maskWidth x maskHeight, rasterised once per size
    int maskWidth = 0;
    int maskHeight = 0;
    size_t maskPixels = 0;

    std::vector<uint8_t> reference;  // the last analysed picture, at the analysis size
    int sourceWidth = 0;             // the size of the picture it was made from
    int sourceHeight = 0;
    int inputWidth = 0;  // the size of the picture in hand, set by toAnalysisGray
    int inputHeight = 0;
};

MotionDetector::MotionDetector(Polygons polygons) : impl_(std::make_unique<Impl>(std::move(polygons))) {}

MotionDetector::~MotionDetector() = default;

void MotionDetector::analysisSize(int width, int height, int& analysisWidth, int& analysisHeight) {
    if (width <= kMotionAnalysisWidth && height <= kMotionAnalysisHeight) {
        analysisWidth = width;
        analysisHeight = height;
        return;
    }
    const double scale = std::min(static_cast<double>(kMotionAnalysisWidth) / width,
                                  static_cast<double>(kMotionAnalysisHeight) / height);
    analysisWidth = std::clamp(static_cast<int>(std::lround(width * scale)), 1, kMotionAnalysisWidth);
    analysisHeight = std::clamp(static_cast<int>(std::lround(height * scale)), 1, kMotionAnalysisHeight);
}

int MotionDetector::jpegScaleDenominator(int width, int height, int analysisWidth, int analysisHeight) {
    for (int denominator : {8, 4, 2}) {
        // TurboJPEG rounds each scaled side up.
        const int w = (width + denominator - 1) / denominator;
        const int h = (height + denominator - 1) / denominator;
        if (w >= analysisWidth && h >= analysisHeight) return denominator;
    }
    return 1;
}

int MotionDetector::Impl::jpegToGray(const AutoVideoSample& picture, AutoVideoSample& gray) {
    const uint8_t* bytes = picture->getData();
    const size_t length = static_cast<size_t>(picture->getSize());
    Codecs::Video::JpegHeader header;
    if (int rc = jpegDecoder.readHeader(bytes, length, header); rc != 0) return fromDecodeCode(rc);
    int aw = 0;
    int ah = 0;
    inputWidth = header.width;
    inputHeight = header.height;
    analysisSize(header.width, header.height, aw, ah);
    const int denominator = jpegScaleDenominator(header.width, header.height, aw, ah);
    AutoVideoSample decoded;
    if (int rc = jpegDecoder.decodeScaled(bytes, length, denominator, stGray, picture->getTime(), decoded);
        rc != 0)
        return fromDecodeCode(rc);
    if (decoded->getWidth() == aw && decoded->getHeight() == ah) {
        gray = std::move(decoded);
        return 0;
    }
    if (int rc = scaler.scale(decoded, gray, aw, ah, stGray); rc != 0) return fromScaleCode(rc);
    return 0;
}

int MotionDetector::Impl::rawToGray(const AutoVideoSample& picture, AutoVideoSample& gray) {
    // Checked first so that the size below is one the picture's bytes really hold.
    if (int rc = Codecs::Video::checkRawPicture(picture); rc != 0) return fromScaleCode(rc);
    int aw = 0;
    int ah = 0;
    inputWidth = picture->getWidth();
    inputHeight = picture->getHeight();
    analysisSize(inputWidth, inputHeight, aw, ah);
    if (picture->sampleType() == stGray && aw == picture->getWidth() && ah == picture->getHeight()) {
        gray = picture;
        return 0;
    }
    if (int rc = scaler.scale(picture, gray, aw, ah, stGray); rc != 0) return fromScaleCode(rc);
    return 0;
}

int MotionDetector::Impl::h264ToGray(const AutoVideoSample& picture, AutoVideoSample& gray,
                                     DetectionResult& result) {
    if (!picture->isKeyFrame()) {
        logErrorCode(__FILE__, __LINE__, "motion detection takes H.264 key frames only, NAL type",
                     picture->getSize() > 0 ? picture->getData()[0] & 0x1F : -1);
        return kDetectNotKeyFrame;
    }
    const MediaTypePtr& mt = picture->getMediaType();
    if (!mt || !mt->isH264()) {
        logError(__FILE__, __LINE__, "H.264 key frame for motion detection without an H.264 media type", "");
        return kDetectUnsupported;
    }
    if (!h264MediaType || !MediaType::isEqual(h264MediaType, mt)) {
        h264MediaType = mt;
        h264Decoder = Codecs::Video::createVideoDecoder(mt);
        h264DecoderFailed = !h264Decoder;  // logged by the factory
    }
    if (h264DecoderFailed) return kDetectDecodeFailed;
    AutoVideoSample rgb;
    if (int rc = h264Decoder->decode(picture, rgb); rc != 0) return fromDecodeCode(rc);
    result.decodedPicture = rgb;
    return rawToGray(rgb, gray);
}

int MotionDetector::Impl::toAnalysisGray(const AutoVideoSample& picture, AutoVideoSample& gray,
                                         DetectionResult& result) {
    switch (picture->sampleType()) {
        case stJPEG:
            return jpegToGray(picture, gray);
        case stRGB24:
        case stRGB32:
        case stGray:
            return rawToGray(picture, gray);
        case stH264:
            return h264ToGray(picture, gray, result);
        default:
            logErrorCode(__FILE__, __LINE__, "motion detection cannot analyse sample type",
                         picture->sampleType());
            return kDetectUnsupported;
    }
}

int MotionDetector::detect(const AutoVideoSample& picture, DetectionResult& result) {
    result = DetectionResult();
    if (!picture) {
        logError(__FILE__, __LINE__, "no picture for motion detection", "");
        return kDetectNoSample;
    }
    Impl& d = *impl_;
    AutoVideoSample gray;
    if (int rc = d.toAnalysisGray(picture, gray, result); rc != 0) {
        result = DetectionResult();
        return rc;
    }
    d.compare(gray, result);
    return 0;
}

int MotionDetector::detectScaled(const AutoVideoSample& gray, int sourceWidth, int sourceHeight,
                                 DetectionResult& result) {
    result = DetectionResult();
    if (int rc = Codecs::Video::checkRawPicture(gray); rc != 0) return fromScaleCode(rc);
    if (gray->sampleType() != stGray || sourceWidth <= 0 || sourceHeight <= 0) {
        logErrorCode(__FILE__, __LINE__, "motion detection takes a gray analysis picture, sample type",
                     gray->sampleType());
        return kDetectUnsupported;
    }
    Impl& d = *impl_;
    int aw = 0;
    int ah = 0;
    analysisSize(sourceWidth, sourceHeight, aw, ah);
    AutoVideoSample scaled = gray;
    if (gray->getWidth() != aw || gray->getHeight() != ah) {
        if (int rc = d.scaler.scale(gray, scaled, aw, ah, stGray); rc != 0) return fromScaleCode(rc);
    }
    d.inputWidth = sourceWidth;
    d.inputHeight = sourceHeight;
    d.compare(scaled, result);
    return 0;
}

void MotionDetector::Impl::compare(const AutoVideoSample& gray, DetectionResult& result) {
    Impl& d = *this;
    const int width = gray->getWidth();
    const int height = gray->getHeight();
    const uint8_t* current = gray->getData();
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    assert(gray->sampleType() == stGray && static_cast<size_t>(gray->getSize()) == pixels);

    if (d.maskWidth != width || d.maskHeight != height) {
        d.mask = rasterizeMotionMask(d.polygons, width, height);
        d.maskWidth = width;
        d.maskHeight = height;
        d.maskPixels = static_cast<size_t>(std::count(d.mask.begin(), d.mask.end(), uint8_t{1}));
    }
    if (d.sourceWidth != d.inputWidth || d.sourceHeight != d.inputHeight || d.reference.size() != pixels) {
        // The first picture, or a new size: nothing to compare with yet.
        d.reference.assign(current, current + pixels);
        d.sourceWidth = d.inputWidth;
        d.sourceHeight = d.inputHeight;
        return;
    }

    size_t changed = 0;
    int left = width;
    int top = height;
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const size_t i = row + x;
            if (!d.mask[i] || std::abs(current[i] - d.reference[i]) <= kMotionPixelThreshold) continue;
            ++changed;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    d.reference.assign(current, current + pixels);
    if (d.maskPixels == 0 || changed == 0) return;
    result.level = static_cast<int>(std::min<size_t>(100, changed * 100 / d.maskPixels));
    result.rect = OverlayRect{static_cast<float>(left) / width, static_cast<float>(top) / height,
                              static_cast<float>(right - left + 1) / width,
                              static_cast<float>(bottom - top + 1) / height};
}

}  // namespace QNLib::Analytics
