// Small JPEG pictures of a picture sample: thumbnails at the JPEG scale nearest a requested size
// (live images, event thumbnails), and pictures of an exact size (the viewer's event pictures).
#pragma once

#include <cstdint>

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Codecs::Video {

// Results of createJpegThumbnail and resizeSampleToJpeg.
constexpr int kThumbnailNoSample = -1;
constexpr int kThumbnailUnsupported = -2;  // H.264, audio, PNG, or a raw picture of a wrong byte count
constexpr int kThumbnailDecodeFailed = -3;
constexpr int kThumbnailEncodeFailed = -4;
constexpr int kThumbnailBadSize = -5;  // a requested width or height below 1 or above the limits

// The JPEG scale rule: the denominator (1, 2, 4 or 8) whose scaled picture (each side rounded
// up, as JPEG decoders scale) has the area closest to width * height; a tie takes the larger
// picture. 1 when the source size is not positive.
int chooseJpegScale(int sourceWidth, int sourceHeight, int width, int height);

// Whether w x h asks for a smaller picture of a width x height one, as the live images read it:
// both sides positive and within the picture's, and the area within a quarter of its area.
bool asksForSmallerPicture(int64_t w, int64_t h, int width, int height);

// A JPEG near width x height at quality 0..1, with the sample's time. A JPEG sample is decoded
// straight at the scale chooseJpegScale gives and re-encoded; RGB24, RGB32 and gray pictures are
// resized by the same rule, so pictures from H.264 cameras match those of JPEG cameras (1920 x
// 1080 asked 240 x 180 gives 240 x 135 from either). 0 with out set, or a code above (logged)
// with out empty. Thread-safe: each call makes its own handles.
int createJpegThumbnail(const AutoVideoSample& sample, AutoVideoSample& out, int width, int height,
                        double quality);

}  // namespace QNLib::Codecs::Video

namespace QNLib {

// The picture (JPEG, RGB24, RGB32 or gray) drawn into exactly width x height RGB pixels, whatever
// its shape, and encoded as a JPEG of quality 0..1 with the sample's time. 0 with out set, or a
// code of createJpegThumbnail (logged) with out empty. Thread-safe.
int resizeSampleToJpeg(const AutoVideoSample& sample, AutoVideoSample& out, int width, int height,
                       double quality);

}  // namespace QNLib
