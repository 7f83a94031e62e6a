// Resizing and colour conversion of raw pictures on libswscale.
#include "QNLib/Codecs/Video/PictureScaler.h"

#include <cstring>
#include <vector>

#include "QNLib/Codecs/Video/FfmpegFrame.h"
#include "QNLib/Codecs/Video/IDecoder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

namespace {

// libswscale's input readers work on several pixels at a time and may read a little past the end
// of a row; the input is copied into a buffer this much longer than the picture.
constexpr size_t kInputPadding = 64;

AVPixelFormat pixelFormatOf(int sampleType) {
    switch (sampleType) {
        case stRGB24:
            return AV_PIX_FMT_RGB24;
        case stRGB32:
            return AV_PIX_FMT_BGRA;
        case stGray:
            return AV_PIX_FMT_GRAY8;
        default:
            return AV_PIX_FMT_NONE;
    }
}

bool isWithinLimits(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxDecodeDimension && height <= kMaxDecodeDimension &&
           static_cast<long long>(width) * height <= kMaxDecodePixels;
}

}  // namespace

int bytesPerPixel(int sampleType) {
    switch (sampleType) {
        case stRGB24:
            return 3;
        case stRGB32:
            return 4;
        case stGray:
            return 1;
        default:
            return 0;
    }
}

int checkRawPicture(const AutoVideoSample& picture) {
    if (!picture) {
        logError(__FILE__, __LINE__, "no picture", "");
        return kScaleNoSample;
    }
    const int bpp = bytesPerPixel(picture->sampleType());
    if (bpp == 0) {
        logErrorCode(__FILE__, __LINE__, "not a raw picture, sample type", picture->sampleType());
        return kScaleUnsupported;
    }
    const int width = picture->getWidth();
    const int height = picture->getHeight();
    if (!isWithinLimits(width, height)) {
        logErrorCode(__FILE__, __LINE__, "raw picture of a bad size, width", width);
        return kScaleBadSize;
    }
    if (static_cast<long long>(width) * height * bpp != picture->getSize()) {
        logErrorCode(__FILE__, __LINE__, "raw picture whose byte count disagrees with its size",
                     picture->getSize());
        return kScaleBadSize;
    }
    return 0;
}

struct PictureScaler::Impl {
    ~Impl() { sws_freeContext(context); }

    SwsContext* context = nullptr;
    int srcWidth = 0;
    int srcHeight = 0;
    int srcType = -1;
    int dstWidth = 0;
    int dstHeight = 0;
    int dstType = -1;
    std::vector<uint8_t> input;   // the padded copy of the input
    std::vector<uint8_t> output;  // wide rows for the scaler
};

PictureScaler::PictureScaler() : impl_(std::make_unique<Impl>()) {}

PictureScaler::~PictureScaler() = default;

int PictureScaler::scale(const AutoVideoSample& in, AutoVideoSample& out, int width, int height,
                         int outType) {
    out.reset();
    if (int rc = checkRawPicture(in); rc != 0) return rc;
    const int dstBpp = bytesPerPixel(outType);
    if (dstBpp == 0) {
        logErrorCode(__FILE__, __LINE__, "cannot scale to sample type", outType);
        return kScaleUnsupported;
    }
    if (!isWithinLimits(width, height)) {
        logErrorCode(__FILE__, __LINE__, "cannot scale to width", width);
        return kScaleBadSize;
    }
    Impl& s = *impl_;
    const int srcType = in->sampleType();
    if (!s.context || s.srcWidth != in->getWidth() || s.srcHeight != in->getHeight() ||
        s.srcType != srcType || s.dstWidth != width || s.dstHeight != height || s.dstType != outType) {
        sws_freeContext(s.context);
        s.context = sws_getContext(in->getWidth(), in->getHeight(), pixelFormatOf(srcType), width, height,
                                   pixelFormatOf(outType), SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!s.context) {
            logErrorCode(__FILE__, __LINE__, "could not make a scaler context, width", width);
            return kScaleFailed;
        }
        if (srcType == stGray || outType == stGray) {
            // libswscale reads gray as luma, by default 16..235; our gray pictures are full range.
            int* invTable = nullptr;
            int* table = nullptr;
            int srcRange = 0;
            int dstRange = 0;
            int brightness = 0;
            int contrast = 0;
            int saturation = 0;
            sws_getColorspaceDetails(s.context, &invTable, &srcRange, &table, &dstRange, &brightness,
                                     &contrast, &saturation);
            sws_setColorspaceDetails(s.context, invTable, srcType == stGray ? 1 : srcRange, table,
                                     outType == stGray ? 1 : dstRange, brightness, contrast, saturation);
        }
        s.srcWidth = in->getWidth();
        s.srcHeight = in->getHeight();
        s.srcType = srcType;
        s.dstWidth = width;
        s.dstHeight = height;
        s.dstType = outType;
    }
    const size_t srcBytes = static_cast<size_t>(in->getSize());
    s.input.resize(srcBytes + kInputPadding);
    std::memcpy(s.input.data(), in->getData(), srcBytes);
    const uint8_t* src[4] = {s.input.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {in->getWidth() * bytesPerPixel(srcType), 0, 0, 0};
    std::vector<uint8_t> picture;
    if (Ffmpeg::scaleToPacked(s.context, src, srcStride, in->getHeight(), width, height, dstBpp, picture,
                              s.output) != 0) {
        logErrorCode(__FILE__, __LINE__, "scaling failed, width", width);
        return kScaleFailed;
    }
    out = VideoSample::create(outType, width, height, std::move(picture));
    out->setTime(in->getTime());
    return 0;
}

int resizePicture(const AutoVideoSample& in, AutoVideoSample& out, int width, int height) {
    PictureScaler scaler;
    return scaler.scale(in, out, width, height, in ? in->sampleType() : stRGB24);
}

int toGray(const AutoVideoSample& in, AutoVideoSample& out) {
    PictureScaler scaler;
    return scaler.scale(in, out, in ? in->getWidth() : 0, in ? in->getHeight() : 0, stGray);
}

}  // namespace QNLib::Codecs::Video
