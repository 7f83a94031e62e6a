// The JPEG encoder on TurboJPEG: RGB24, RGB32 (BGRA) and gray pictures to JPEG.
#pragma once

#include "QNLib/Codecs/Video/IEncoder.h"

namespace QNLib::Codecs::Video {

class TurboJpegEncoder : public IEncoder {
public:
    // The handle is made here and belongs to this object; a failure shows on the first call.
    TurboJpegEncoder();
    ~TurboJpegEncoder() override;

    int encode(const AutoVideoSample& from, AutoVideoSample& out, double quality) override;

    TurboJpegEncoder(const TurboJpegEncoder&) = delete;
    TurboJpegEncoder& operator=(const TurboJpegEncoder&) = delete;

private:
    void* handle_;  // tjhandle
};

}  // namespace QNLib::Codecs::Video
