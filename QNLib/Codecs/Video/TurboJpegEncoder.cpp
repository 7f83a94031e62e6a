// JPEG encoding on TurboJPEG: colour pictures as 4:2:0, gray pictures as one component.
#include "QNLib/Codecs/Video/TurboJpegEncoder.h"

#include <turbojpeg.h>

#include <cmath>
#include <memory>
#include <vector>

#include "QNLib/Codecs/Video/IDecoder.h"
#include "QNLib/Codecs/Video/PictureScaler.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

namespace {

struct TjFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};

// round(quality * 100) clamped to 1..100; a quality that is not a number gives the lowest.
int libjpegQuality(double quality) {
    if (!(quality > 0.0)) return 1;
    if (quality >= 1.0) return 100;
    const int q = static_cast<int>(std::lround(quality * 100.0));
    return q < 1 ? 1 : q;
}

int encodeCode(int scaleCode) {
    switch (scaleCode) {
        case kScaleNoSample:
            return kEncodeNoSample;
        case kScaleUnsupported:
            return kEncodeUnsupported;
        default:
            return kEncodeBadSize;
    }
}

// The JPEG sample of TurboJPEG's output buffer, which owner frees.
AutoVideoSample jpegSample(const unsigned char* jpeg, unsigned long size, int width, int height,
                           double time) {
    AutoVideoSample out = VideoSample::create(stJPEG, width, height, std::vector<uint8_t>(jpeg, jpeg + size));
    out->setTime(time);
    out->keepCrc32();
    return out;
}

}  // namespace

TurboJpegEncoder::TurboJpegEncoder() : handle_(tjInitCompress()) {}

TurboJpegEncoder::~TurboJpegEncoder() {
    if (handle_) tjDestroy(handle_);
}

int TurboJpegEncoder::encode(const AutoVideoSample& from, AutoVideoSample& out, double quality) {
    out.reset();
    if (int rc = checkRawPicture(from); rc != 0) return encodeCode(rc);
    if (!handle_) {
        logError(__FILE__, __LINE__, "no TurboJPEG compressor", tjGetErrorStr2(nullptr));
        return kEncodeFailed;
    }
    const int type = from->sampleType();
    const int pixelFormat = type == stRGB24 ? TJPF_RGB : type == stRGB32 ? TJPF_BGRA : TJPF_GRAY;
    const int subsampling = type == stGray ? TJSAMP_GRAY : TJSAMP_420;
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int rc = tjCompress2(handle_, from->getData(), from->getWidth(), 0, from->getHeight(), pixelFormat,
                               &jpeg, &jpegSize, subsampling, libjpegQuality(quality), 0);
    std::unique_ptr<unsigned char, TjFree> owner(jpeg);
    if (rc != 0 || !jpeg || jpegSize == 0) {
        logError(__FILE__, __LINE__, "JPEG encoding failed", tjGetErrorStr2(handle_));
        return kEncodeFailed;
    }
    out = jpegSample(jpeg, jpegSize, from->getWidth(), from->getHeight(), from->getTime());
    return 0;
}

int TurboJpegEncoder::encodeYuv420(const uint8_t* const planes[3], const int strides[3], int width,
                                   int height, double quality, double time, AutoVideoSample& out) {
    out.reset();
    if (!planes || !planes[0] || !planes[1] || !planes[2]) {
        logError(__FILE__, __LINE__, "no picture planes to encode", "");
        return kEncodeNoSample;
    }
    if (width <= 0 || height <= 0 || width > kMaxDecodeDimension || height > kMaxDecodeDimension) {
        logErrorCode(__FILE__, __LINE__, "picture planes of a bad size, width", width);
        return kEncodeBadSize;
    }
    if (!handle_) {
        logError(__FILE__, __LINE__, "no TurboJPEG compressor", tjGetErrorStr2(nullptr));
        return kEncodeFailed;
    }
    const unsigned char* src[3] = {planes[0], planes[1], planes[2]};
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int rc = tjCompressFromYUVPlanes(handle_, src, width, strides, height, TJSAMP_420, &jpeg, &jpegSize,
                                           libjpegQuality(quality), 0);
    std::unique_ptr<unsigned char, TjFree> owner(jpeg);
    if (rc != 0 || !jpeg || jpegSize == 0) {
        logError(__FILE__, __LINE__, "JPEG encoding of picture planes failed", tjGetErrorStr2(handle_));
        return kEncodeFailed;
    }
    out = jpegSample(jpeg, jpegSize, width, height, time);
    return 0;
}

}  // namespace QNLib::Codecs::Video
