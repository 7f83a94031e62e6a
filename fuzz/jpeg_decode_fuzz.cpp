// JPEG pictures from cameras and files: the bytes go to the TurboJPEG decoder (full size and at
// 1/8 to gray) and to the FFmpeg JPEG decoder, and each decoded picture is made into a thumbnail
// and an exact-size picture, as the live images and event thumbnails do. The seeds are small
// ffmpeg-, cjpeg- and jpegtran-made pictures (4:2:0, 4:4:4, gray, progressive, restart markers),
// one cut short, one with bytes before a marker and one claiming 20000 x 20000 pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/Codecs/Video/FfmpegJpegDecoder.h"
#include "QNLib/Codecs/Video/JpegThumbnail.h"
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QNLib;
    using namespace QNLib::Codecs::Video;
    if (!data || size == 0) return 0;
    const AutoVideoSample jpeg = VideoSample::create(stJPEG, 0, 0, std::vector<uint8_t>(data, data + size));

    TurboJpegDecoder turbo;
    FfmpegJpegDecoder ffmpeg;
    AutoVideoSample pictures[3];
    turbo.decode(jpeg, pictures[0]);
    turbo.decodeScaled(data, size, 8, stGray, 0.0, pictures[1]);
    ffmpeg.decode(jpeg, pictures[2]);
    for (const AutoVideoSample& picture : pictures) {
        if (!picture) continue;
        if (static_cast<long long>(picture->getWidth()) * picture->getHeight() *
                (picture->sampleType() == stGray ? 1 : 3) !=
            picture->getSize())
            __builtin_trap();
        AutoVideoSample out;
        createJpegThumbnail(picture, out, 40, 30, 0.4);
        resizeSampleToJpeg(picture, out, 16, 12, 0.2);
    }
    AutoVideoSample thumbnail;
    createJpegThumbnail(jpeg, thumbnail, 40, 30, 0.4);
    return 0;
}
