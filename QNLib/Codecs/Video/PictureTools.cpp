// Key frames decoded, and their pictures made from the YCbCr planes with libswscale and TurboJPEG.
#include "QNLib/Codecs/Video/PictureTools.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "QNLib/Codecs/Video/FfmpegFrame.h"
#include "QNLib/Codecs/Video/FfmpegH264Decoder.h"
#include "QNLib/Codecs/Video/IDecoder.h"
#include "QNLib/Codecs/Video/IEncoder.h"
#include "QNLib/Codecs/Video/PictureScaler.h"
#include "QNLib/Codecs/Video/TurboJpegEncoder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

namespace {

// Rows of the pictures made here start at multiples of this, and every buffer has this much more
// at its end: libswscale writes whole groups of pixels.
constexpr int kRowAlign = 64;

int alignUp(int n) {
    return (n + kRowAlign - 1) / kRowAlign * kRowAlign;
}

// The video range's levels (luma 16..235, chroma 16..240 about 128) spread to JPEG's 0..255, as
// libswscale converts them, as two tables.
struct RangeTables {
    RangeTables() {
        for (int v = 0; v < 256; ++v) {
            luma[v] = static_cast<uint8_t>(std::clamp(std::lround((v - 16) * 255.0 / 219.0), 0L, 255L));
            chroma[v] =
                static_cast<uint8_t>(std::clamp(std::lround((v - 128) * 255.0 / 224.0) + 128, 0L, 255L));
        }
    }
    uint8_t luma[256];
    uint8_t chroma[256];
};

const RangeTables& rangeTables() {
    static const RangeTables tables;
    return tables;
}

bool isWithinLimits(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxDecodeDimension && height <= kMaxDecodeDimension &&
           static_cast<long long>(width) * height <= kMaxDecodePixels;
}

// A libswscale context for one shape of conversion, made again when the shape changes. The
// output is always full range: gray pictures are, and JPEG codes YCbCr so.
class ShapeScaler {
public:
    // flags: libswscale's filter.
    explicit ShapeScaler(int flags) : flags_(flags) {}
    ~ShapeScaler() { sws_freeContext(context_); }
    ShapeScaler(const ShapeScaler&) = delete;
    ShapeScaler& operator=(const ShapeScaler&) = delete;

    // The context for frame (in its own format and range) to width x height of dstFormat; null
    // when libswscale refuses it (logged).
    SwsContext* get(const AVFrame& frame, int width, int height, AVPixelFormat dstFormat) {
        bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
        const int format = Ffmpeg::plainPixelFormat(frame.format, fullRange);
        const Shape shape{frame.width, frame.height, format, fullRange, width, height, dstFormat};
        if (context_ && shape == shape_) return context_;
        sws_freeContext(context_);
        context_ = sws_alloc_context();
        if (!context_) {
            logError(__FILE__, __LINE__, "could not allocate a scaler context", "");
            return nullptr;
        }
        // The ranges are options of the context before it is set up, so that a conversion of one
        // size and format still converts the range.
        av_opt_set_int(context_, "srcw", frame.width, 0);
        av_opt_set_int(context_, "srch", frame.height, 0);
        av_opt_set_int(context_, "src_format", format, 0);
        av_opt_set_int(context_, "src_range", fullRange ? 1 : 0, 0);
        av_opt_set_int(context_, "dstw", width, 0);
        av_opt_set_int(context_, "dsth", height, 0);
        av_opt_set_int(context_, "dst_format", dstFormat, 0);
        av_opt_set_int(context_, "dst_range", 1, 0);
        av_opt_set_int(context_, "sws_flags", flags_, 0);
        if (sws_init_context(context_, nullptr, nullptr) < 0) {
            logErrorCode(__FILE__, __LINE__, "no conversion of the decoded picture to width", width);
            sws_freeContext(context_);
            context_ = nullptr;
            return nullptr;
        }
        shape_ = shape;
        return context_;
    }

private:
    struct Shape {
        int srcWidth, srcHeight, srcFormat;
        bool srcFullRange;
        int dstWidth, dstHeight, dstFormat;
        bool operator==(const Shape&) const = default;
    };
    const int flags_;
    SwsContext* context_ = nullptr;
    Shape shape_{};
};

}  // namespace

struct PictureTools::Impl {
    FfmpegH264Decoder decoder{H264DecodeMode::KeyFrames};
    TurboJpegEncoder encoder;
    // The analysis picture by the filter motion detection always used; smaller pictures by the
    // area each pixel covers, as a JPEG decoded at a smaller scale gives them.
    ShapeScaler grayScaler{SWS_BILINEAR};
    ShapeScaler yuvScaler{SWS_AREA};
    std::vector<uint8_t> scratch;  // wide rows of the gray picture
    std::vector<uint8_t> yuv;      // the planes of a converted picture

    const AVFrame* frame() const { return decoder.keptFrame(); }
};

PictureTools::PictureTools() : impl_(std::make_unique<Impl>()) {}

PictureTools::~PictureTools() = default;

int PictureTools::decodeKeyFrame(const std::vector<AutoVideoSample>& units, Use use) {
    impl_->decoder.setLoopFilter(use == Use::Picture);
    if (const int rc = impl_->decoder.decodeUnits(units); rc != 0) return rc;  // logged
    const AVFrame* frame = impl_->frame();
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        // A picture with a part concealed (grey or smeared) would give false motion and a wrong
        // picture: it is never used.
        logErrorCode(__FILE__, __LINE__, "key frame with a slice missing or damaged not used, slices",
                     static_cast<int>(units.size()));
        return kDecodeFailed;
    }
    if (!isWithinLimits(frame->width, frame->height)) {
        logErrorCode(__FILE__, __LINE__, "decoded key frame of a bad size, width", frame->width);
        return kDecodeBadSize;
    }
    return 0;
}

int PictureTools::width() const {
    return impl_->frame() ? impl_->frame()->width : 0;
}

int PictureTools::height() const {
    return impl_->frame() ? impl_->frame()->height : 0;
}

int PictureTools::gray(int width, int height, double time, AutoVideoSample& out) {
    out.reset();
    const AVFrame* frame = impl_->frame();
    if (!frame) {
        logError(__FILE__, __LINE__, "no decoded picture for a gray picture", "");
        return kScaleNoSample;
    }
    if (!isWithinLimits(width, height)) {
        logErrorCode(__FILE__, __LINE__, "gray picture asked of a bad size, width", width);
        return kScaleBadSize;
    }
    SwsContext* context = impl_->grayScaler.get(*frame, width, height, AV_PIX_FMT_GRAY8);
    if (!context) return kScaleFailed;
    std::vector<uint8_t> gray;
    if (Ffmpeg::scaleToPacked(context, frame->data, frame->linesize, frame->height, width, height, 1, gray,
                              impl_->scratch) != 0) {
        logErrorCode(__FILE__, __LINE__, "gray picture of the decoded picture failed, width", width);
        return kScaleFailed;
    }
    out = VideoSample::create(stGray, width, height, std::move(gray));
    out->setTime(time);
    return 0;
}

int PictureTools::jpeg(int width, int height, double quality, double time, AutoVideoSample& out) {
    out.reset();
    const AVFrame* frame = impl_->frame();
    if (!frame) {
        logError(__FILE__, __LINE__, "no decoded picture for a JPEG", "");
        return kEncodeNoSample;
    }
    if (width == 0 && height == 0) {
        width = frame->width;
        height = frame->height;
    }
    if (!isWithinLimits(width, height)) {
        logErrorCode(__FILE__, __LINE__, "JPEG asked of a bad size, width", width);
        return kEncodeBadSize;
    }
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    const int format = Ffmpeg::plainPixelFormat(frame->format, fullRange);
    const bool ownSize = width == frame->width && height == frame->height;
    if (format == AV_PIX_FMT_YUV420P && fullRange && ownSize)
        return impl_->encoder.encodeYuv420(frame->data, frame->linesize, width, height, quality, time, out);

    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const int strides[3] = {alignUp(width + 1), alignUp(chromaWidth), alignUp(chromaWidth)};
    // TurboJPEG reads the luma of an odd height one row further.
    const size_t lumaBytes = static_cast<size_t>(strides[0]) * static_cast<size_t>(height + 1);
    const size_t chromaBytes = static_cast<size_t>(strides[1]) * static_cast<size_t>(chromaHeight);
    impl_->yuv.resize(lumaBytes + 2 * chromaBytes + kRowAlign);
    uint8_t* planes[4] = {impl_->yuv.data(), impl_->yuv.data() + lumaBytes,
                          impl_->yuv.data() + lumaBytes + chromaBytes, nullptr};
    if (format == AV_PIX_FMT_YUV420P && ownSize) {
        // The video range at its own size, the usual camera picture: only the levels change.
        const RangeTables& tables = rangeTables();
        for (int plane = 0; plane < 3; ++plane) {
            const uint8_t* table = plane == 0 ? tables.luma : tables.chroma;
            const int w = plane == 0 ? width : chromaWidth;
            const int h = plane == 0 ? height : chromaHeight;
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
                uint8_t* dst = planes[plane] + static_cast<ptrdiff_t>(y) * strides[plane];
                for (int x = 0; x < w; ++x) dst[x] = table[src[x]];
            }
        }
    } else {
        SwsContext* context = impl_->yuvScaler.get(*frame, width, height, AV_PIX_FMT_YUV420P);
        if (!context) return kEncodeFailed;
        const int dstStrides[4] = {strides[0], strides[1], strides[2], 0};
        if (sws_scale(context, frame->data, frame->linesize, 0, frame->height, planes, dstStrides) !=
            height) {
            logErrorCode(__FILE__, __LINE__, "conversion of the decoded picture failed, width", width);
            return kEncodeFailed;
        }
    }
    const uint8_t* const src[3] = {planes[0], planes[1], planes[2]};
    const int rc = impl_->encoder.encodeYuv420(src, strides, width, height, quality, time, out);
    // Pictures are made seldom: the planes' memory goes back rather than stay with the tools.
    std::vector<uint8_t>().swap(impl_->yuv);
    return rc;
}

}  // namespace QNLib::Codecs::Video
