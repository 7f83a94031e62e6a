// The JPEG decoder on TurboJPEG: full-size or scaled decoding to RGB24 or gray.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/Codecs/Video/IDecoder.h"

namespace QNLib::Codecs::Video {

struct JpegHeader {
    int width = 0;  // pixels
    int height = 0;
};

class TurboJpegDecoder : public IDecoder {
public:
    // The work a progressive picture may cost, in pixels times scans: each scan visits every
    // block, so a small picture of many scans over a large frame keeps a core busy for seconds.
    // A camera's progressive picture (some megapixels, about ten scans) is far below it.
    static constexpr uint64_t kDefaultProgressiveBudget = 1'000'000'000;

    // The handle is made here and belongs to this object; a failure shows on the first call.
    // progressiveBudget: see kDefaultProgressiveBudget.
    explicit TurboJpegDecoder(uint64_t progressiveBudget = kDefaultProgressiveBudget);
    ~TurboJpegDecoder() override;

    // Reads the picture's header: 0 with its size, kDecodeBadSize for a size of 0 or above the
    // limits of IDecoder.h, kDecodeFailed for bytes that are not a JPEG header.
    int readHeader(const uint8_t* jpeg, size_t length, JpegHeader& header);

    // The picture scaled by 1/denominator (1, 2, 4 or 8; each side rounded up), as stRGB24 or
    // stGray (outType), with the given time. The header is read and checked first, and a
    // progressive picture whose pixels times scans pass the budget is refused with kDecodeBadSize
    // (logged once per decoder, which serves one stream). Warnings of
    // the library (extraneous bytes, a premature end: some cameras warn on every frame) still
    // give the picture; errors fail with kDecodeFailed. Bad arguments give kDecodeUnsupported.
    int decodeScaled(const uint8_t* jpeg, size_t length, int denominator, int outType, double time,
                     AutoVideoSample& out);

    // A JPEG sample at full size to RGB24.
    int decode(const AutoVideoSample& in, AutoVideoSample& out) override;
    int decodePicture(const std::vector<AutoVideoSample>& units, AutoVideoSample& out) override;

    TurboJpegDecoder(const TurboJpegDecoder&) = delete;
    TurboJpegDecoder& operator=(const TurboJpegDecoder&) = delete;

private:
    void resetHandle();

    void* handle_;  // tjhandle; <turbojpeg.h> stays in the .cpp
    uint64_t progressiveBudget_;
    bool budgetLogged_ = false;
};

}  // namespace QNLib::Codecs::Video
