// The decoder interface: a JPEG picture or an H.264 key frame in, an RGB24 picture out.
#pragma once

#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Codecs::Video {

// Results of IDecoder::decode and decodePicture.
constexpr int kDecodeNoSample = -1;     // no sample, or no units
constexpr int kDecodeUnsupported = -2;  // a kind this decoder does not take, an H.264 unit that is
                                        // not a key frame, or H.264 without an H.264 media type
constexpr int kDecodeBadSize = -3;      // a picture size of 0, or above the limits below
constexpr int kDecodeFailed = -4;       // the library could not decode the data

// Pictures larger than this either way, or in area, are refused before anything is allocated:
// far above any camera's, and they keep buffer sizes far from overflowing.
constexpr int kMaxDecodeDimension = 16384;
constexpr long long kMaxDecodePixels = 64LL * 1024 * 1024;

// One decoder belongs to one thread at a time (it keeps library state between calls); make one
// per thread or object instead of sharing. Failures are logged by the decoder.
class IDecoder {
public:
    virtual ~IDecoder() = default;

    // Decodes one sample (a JPEG picture, or a one-slice H.264 key frame) to an RGB24 picture
    // (type stRGB24, packed rows of width * 3 bytes) of the decoded size, with the sample's time.
    // 0 with out set; a negative code above with out empty.
    virtual int decode(const AutoVideoSample& in, AutoVideoSample& out) = 0;

    // Decodes the samples of one picture together: the slices of an H.264 key frame coded in
    // several slices, in stream order; the picture takes the first one's time. A JPEG decoder
    // takes exactly one sample.
    virtual int decodePicture(const std::vector<AutoVideoSample>& units, AutoVideoSample& out) = 0;

protected:
    IDecoder() = default;
    IDecoder(const IDecoder&) = delete;
    IDecoder& operator=(const IDecoder&) = delete;
};

}  // namespace QNLib::Codecs::Video
