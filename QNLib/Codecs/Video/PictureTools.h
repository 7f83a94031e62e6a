// What a picture worker decodes and encodes with: the H.264 key-frame decoder, and the scalers and
// the JPEG encoder that turn its decoded picture into a gray analysis picture or a JPEG straight
// from its YCbCr planes, never through RGB.
#pragma once

#include <memory>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Codecs::Video {

// One job at a time uses one set (PictureWorkers hands them out); it keeps its decoder, scaler
// contexts and buffers from one job to the next.
class PictureTools {
public:
    PictureTools();
    ~PictureTools();
    PictureTools(const PictureTools&) = delete;
    PictureTools& operator=(const PictureTools&) = delete;

    // What a decoded key frame is for.
    enum class Use {
        Picture,   // pictures to be seen: decoded wholly
        Analysis,  // the gray analysis picture only: without the deblocking filter, which a
                   // picture a tenth of the size does not show, at about half the cost
    };

    // Decodes one H.264 key frame from all its slices, in stream order, and keeps the picture for
    // the calls below. 0, or a code of IDecoder.h (logged): kDecodeFailed also for a picture the
    // decoder had to conceal in part (a slice missing or damaged), which is never used.
    int decodeKeyFrame(const std::vector<AutoVideoSample>& units, Use use = Use::Picture);
    // The kept picture's size; 0 without one.
    int width() const;
    int height() const;

    // The kept picture's luma scaled to width x height, full range (0 black, 255 white), as an
    // stGray sample with the time. 0, or a negative code of PictureScaler.h (logged).
    int gray(int width, int height, double time, AutoVideoSample& out);
    // The kept picture scaled to width x height (0 x 0: its own size) as a JPEG of quality 0..1
    // with the time, coded from its planes (a picture of the JPEG range and 4:2:0 at its own size
    // as it is, any other converted in YCbCr). 0, or a negative code of IEncoder.h (logged).
    int jpeg(int width, int height, double quality, double time, AutoVideoSample& out);

private:
    struct Impl;  // the decoder, the encoder and the libswscale contexts
    std::unique_ptr<Impl> impl_;
};

}  // namespace QNLib::Codecs::Video
