// Owners of libav objects and the frame to RGB24 conversion shared by the FFmpeg decoders.
#include "QNLib/Codecs/Video/FfmpegFrame.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <vector>

#include "QNLib/Codecs/Video/IDecoder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video::Ffmpeg {

namespace {

constexpr int kRgb24Bytes = 3;

}  // namespace

int plainPixelFormat(int format, bool& fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

std::string errorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof(text));
    return text;
}

CodecContextPtr openDecoder(AVCodecID id) {
    if (!avcodec()) return nullptr;
    const AVCodec* codec = avcodec()->findDecoder(id);
    if (!codec) {
        logErrorCode(__FILE__, __LINE__, "libavcodec has no decoder for codec", static_cast<int>(id));
        return nullptr;
    }
    CodecContextPtr ctx(avcodec()->allocContext(codec));
    if (!ctx) {
        logErrorCode(__FILE__, __LINE__, "could not allocate a decoder context", static_cast<int>(id));
        return nullptr;
    }
    // Frame threading would hold pictures back and cost a thread per camera.
    ctx->thread_count = 1;
    ctx->thread_type = FF_THREAD_SLICE;
    if (int rc = avcodec()->open(ctx.get(), codec, nullptr); rc < 0) {
        logErrorString(__FILE__, __LINE__, "could not open decoder " + errorText(rc), codec->name);
        return nullptr;
    }
    return ctx;
}

int scaleToPacked(SwsContext* context, const uint8_t* const src[4], const int srcStride[4], int srcHeight,
                  int width, int height, int bytesPerPixel, std::vector<uint8_t>& out,
                  std::vector<uint8_t>& scratch) {
    constexpr int kSafeWidthMultiple = 64;  // pixels: whole groups, nothing written past a row
    constexpr size_t kGroupBytes = 64;
    const size_t row = static_cast<size_t>(width) * bytesPerPixel;
    out.resize(row * static_cast<size_t>(height));
    if (width % kSafeWidthMultiple == 0) {
        uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {static_cast<int>(row), 0, 0, 0};
        return sws_scale(context, src, srcStride, 0, srcHeight, dst, dstStride) == height ? 0 : -1;
    }
    // Wide rows, and one more group after the last.
    const size_t stride = (row + kGroupBytes - 1) / kGroupBytes * kGroupBytes + kGroupBytes;
    scratch.resize(stride * static_cast<size_t>(height) + kGroupBytes);
    uint8_t* dst[4] = {scratch.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(context, src, srcStride, 0, srcHeight, dst, dstStride) != height) return -1;
    for (int y = 0; y < height; ++y) std::memcpy(out.data() + y * row, scratch.data() + y * stride, row);
    return 0;
}

FrameConverter::~FrameConverter() {
    sws_freeContext(context_);
}

int FrameConverter::toRgb24(const AVFrame& frame, double time, AutoVideoSample& out) {
    out.reset();
    const int width = frame.width;
    const int height = frame.height;
    if (width <= 0 || height <= 0 || width > kMaxDecodeDimension || height > kMaxDecodeDimension ||
        static_cast<long long>(width) * height > kMaxDecodePixels) {
        logErrorCode(__FILE__, __LINE__, "decoded picture of a bad size", width > 0 ? height : width);
        return kDecodeBadSize;
    }
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    const int format = plainPixelFormat(frame.format, fullRange);
    const int colorspace = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame.colorspace;
    if (!context_ || width != width_ || height != height_ || format != format_ || colorspace != colorspace_ ||
        fullRange != fullRange_) {
        sws_freeContext(context_);
        context_ = sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, height,
                                  AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!context_) {
            const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
            logError(__FILE__, __LINE__, "no conversion to RGB24 from", name ? name : "an unknown format");
            return kDecodeFailed;
        }
        // A yuv420p frame flagged full range (common with cameras) would otherwise be read as 16..235.
        sws_setColorspaceDetails(context_, sws_getCoefficients(colorspace), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        width_ = width;
        height_ = height;
        format_ = format;
        colorspace_ = colorspace;
        fullRange_ = fullRange;
    }
    std::vector<uint8_t> rgb;
    if (scaleToPacked(context_, frame.data, frame.linesize, height, width, height, kRgb24Bytes, rgb,
                      scratch_) != 0) {
        logErrorCode(__FILE__, __LINE__, "conversion to RGB24 failed, width", width);
        return kDecodeFailed;
    }
    out = VideoSample::create(stRGB24, width, height, std::move(rgb));
    out->setTime(time);
    return 0;
}

}  // namespace QNLib::Codecs::Video::Ffmpeg
