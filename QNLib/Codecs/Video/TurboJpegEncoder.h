// The JPEG encoder on TurboJPEG: RGB24, RGB32 (BGRA) and gray pictures to JPEG, and decoded
// pictures straight from their YCbCr planes.
#pragma once

#include <cstdint>

#include "QNLib/Codecs/Video/IEncoder.h"

namespace QNLib::Codecs::Video {

class TurboJpegEncoder : public IEncoder {
public:
    // The handle is made here and belongs to this object; a failure shows on the first call.
    TurboJpegEncoder();
    ~TurboJpegEncoder() override;

    int encode(const AutoVideoSample& from, AutoVideoSample& out, double quality) override;

    // A 4:2:0 picture given by its planes, full range as JPEG codes it (Y, then Cb and Cr of
    // (width + 1) / 2 x (height + 1) / 2), each with its row stride in bytes, encoded at quality
    // 0..1 without any colour conversion. 0 with out a JPEG sample of that size and time (its
    // CRC-32 computed), or a negative code of IEncoder.h with out empty.
    int encodeYuv420(const uint8_t* const planes[3], const int strides[3], int width, int height,
                     double quality, double time, AutoVideoSample& out);

    TurboJpegEncoder(const TurboJpegEncoder&) = delete;
    TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

private:
    void* handle_;  // tjhandle
};

}  // namespace QNLib::Codecs::Video
