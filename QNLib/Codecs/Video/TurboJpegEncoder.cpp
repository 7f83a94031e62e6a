// JPEG encoding on TurboJPEG: colour pictures as 4:2:0, gray pictures as one component.
#include "QNLib/Codecs/Video/TurboJpegEncoder.h"

#include <turbojpeg.h>

#include <cmath>
#include <memory>
#include <vector>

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
    out = VideoSample::create(stJPEG, from->getWidth(), from->getHeight(),
                              std::vector<uint8_t>(jpeg, jpeg + jpegSize));
    out->setTime(from->getTime());
    out->keepCrc32();
    return 0;
}

}  // namespace QNLib::Codecs::Video
