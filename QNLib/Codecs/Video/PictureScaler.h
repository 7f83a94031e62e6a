// Resizing and colour conversion of raw pictures (RGB24, RGB32 in BGRA order, gray) on
// libswscale's bilinear filter.
#pragma once

#include <memory>

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Codecs::Video {

// Results of the scaling functions.
constexpr int kScaleNoSample = -1;
constexpr int kScaleUnsupported = -2;  // not a raw picture kind (input or output)
constexpr int kScaleBadSize = -3;      // a size of 0 or above the decoder limits, or a byte count
                                       // other than width * height * bytes per pixel
constexpr int kScaleFailed = -4;

// 3 for stRGB24, 4 for stRGB32, 1 for stGray, 0 for every other kind.
int bytesPerPixel(int sampleType);

// Whether the sample is a raw picture whose size is within the decoder limits and whose byte
// count is exactly width * height * bytes per pixel: 0, or kScaleNoSample, kScaleUnsupported,
// kScaleBadSize (logged).
int checkRawPicture(const AutoVideoSample& picture);

// Keeps its scaler context between calls of the same sizes and kinds; belongs to one thread at a
// time, like the decoders.
class PictureScaler {
public:
    PictureScaler();
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // The picture scaled to exactly width x height and converted to outType (stRGB24, stRGB32 or
    // stGray), with the input's time. Gray is full range (0 black, 255 white) both ways. 0 with out
    // set, or a negative code above (logged) with out empty.
    int scale(const AutoVideoSample& in, AutoVideoSample& out, int width, int height, int outType);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One-call forms with a scaler of their own. resizePicture keeps the input's kind.
int resizePicture(const AutoVideoSample& in, AutoVideoSample& out, int width, int height);
int toGray(const AutoVideoSample& in, AutoVideoSample& out);

}  // namespace QNLib::Codecs::Video
