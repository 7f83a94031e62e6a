// Internal to the FFmpeg decoders of the codec folders (video here, G.726 in Audio): owners of libav
// objects, libav's error texts, and the conversion of a decoded frame to an RGB24 picture sample.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Ffmpeg/FfmpegLibraries.h"
#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Codecs::Video::Ffmpeg {

// libavcodec's functions, loaded on first use; null when it cannot be loaded (logged). The owners
// below free through it what was made through it.
using Codecs::Ffmpeg::avcodec;

struct FreeCodecContext {
    void operator()(AVCodecContext* c) const { avcodec()->freeContext(&c); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { avcodec()->packetFree(&p); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, FreeCodecContext>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;

// libavcodec's text for an AVERROR code, for log lines.
std::string errorText(int averror);

// The format whose samples are full range by definition (yuvj420p and its kin) as its plain
// counterpart, with fullRange set; any other format as it is, fullRange untouched. The range is
// then given to the scaler explicitly (it warns about the JPEG formats).
int plainPixelFormat(int format, bool& fullRange);

// Opens a decoder of the codec on one thread (slice threading at most, never frame threading).
// Null on failure (logged), also when libavcodec cannot be loaded.
CodecContextPtr openDecoder(AVCodecID id);

// Runs the scaler into a packed picture of width * bytesPerPixel bytes a row. libswscale's vector
// code writes whole groups of pixels and so runs past the end of a row whose width is not a
// multiple of the group (up to tens of bytes, seen with gray output 1 or 2 pixels wide and with
// yuv420p to RGB24 of odd widths): unless the width is a multiple of 64, the rows are scaled into
// scratch with wide rows and copied. 0, or -1 when the scaler gave fewer rows.
int scaleToPacked(SwsContext* context, const uint8_t* const src[4], const int srcStride[4], int srcHeight,
                  int width, int height, int bytesPerPixel, std::vector<uint8_t>& out,
                  std::vector<uint8_t>& scratch);

// Converts decoded frames to RGB24, keeping its scaler context between frames of one shape.
class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // The frame as a packed RGB24 picture of its own size with the given time. Full-range frames
    // (the JPEG formats, or a full colour_range flag, which many cameras set) are expanded from
    // 0..255 and the frame's YCbCr matrix is used (BT.601 when unspecified), as ffmpeg does. 0, or
    // a negative code of IDecoder.h (logged) with out empty.
    int toRgb24(const AVFrame& frame, double time, AutoVideoSample& out);

private:
    SwsContext* context_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    int colorspace_ = -1;
    bool fullRange_ = false;
    std::vector<uint8_t> scratch_;
};

}  // namespace QNLib::Codecs::Video::Ffmpeg
