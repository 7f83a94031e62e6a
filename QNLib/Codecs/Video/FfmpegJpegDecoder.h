// The JPEG decoder on libavcodec: the choice when the TurboJPEG decoder is switched off.
#pragma once

#include <memory>
#include <vector>

#include "QNLib/Codecs/Video/IDecoder.h"

namespace QNLib::Codecs::Video {

class FfmpegJpegDecoder : public IDecoder {
public:
    FfmpegJpegDecoder();
    ~FfmpegJpegDecoder() override;

    // Opens libavcodec's JPEG decoder: 0, or kDecodeFailed (logged). decode calls it when needed.
    int open();

    // The frame header is read first, and a picture above the limits of IDecoder.h is refused
    // before the library sees it.
    int decode(const AutoVideoSample& in, AutoVideoSample& out) override;
    int decodePicture(const std::vector<AutoVideoSample>& units, AutoVideoSample& out) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace QNLib::Codecs::Video
