// The encoder interface: a raw picture in, a JPEG picture out.
#pragma once

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Codecs::Video {

// Results of IEncoder::encode.
constexpr int kEncodeNoSample = -1;     // no sample
constexpr int kEncodeUnsupported = -2;  // not an RGB24, RGB32 (BGRA) or gray picture
constexpr int kEncodeBadSize = -3;      // a size of 0, above kMaxDecodeDimension, or a byte count
                                        // other than width * height * bytes per pixel
constexpr int kEncodeFailed = -4;       // the library refused the picture

// One encoder belongs to one thread at a time; make one per thread or object instead of sharing.
class IEncoder {
public:
    virtual ~IEncoder() = default;

    // Encodes the picture at quality 0..1 (libjpeg quality round(quality * 100), clamped to 1..100).
    // Colour input is coded as 4:2:0, gray input as one component. 0 with out a JPEG sample of the
    // picture's size and time (its CRC-32 computed); a negative code above with out empty.
    virtual int encode(const AutoVideoSample& from, AutoVideoSample& out, double quality) = 0;

protected:
    IEncoder() = default;
    IEncoder(const IEncoder&) = delete;
    IEncoder& operator=(const IEncoder&) = delete;
};

}  // namespace QNLib::Codecs::Video
