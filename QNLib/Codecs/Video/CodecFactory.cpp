// The codec factory's decoder switches and its choice of decoder and encoder.
#include "QNLib/Codecs/Video/CodecFactory.h"

#include <atomic>

#include "QNLib/Codecs/Video/FfmpegH264Decoder.h"
#include "QNLib/Codecs/Video/FfmpegJpegDecoder.h"
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"
#include "QNLib/Codecs/Video/TurboJpegEncoder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

namespace {

std::atomic<bool> appleH264Enabled{true};
std::atomic<bool> appleJpegEnabled{true};
std::atomic<bool> turboJpegEnabled{true};
std::atomic<bool> ffmpegJpegEnabled{true};
std::atomic<bool> ffmpegH264Enabled{true};

template <typename Decoder>
std::unique_ptr<IDecoder> openedDecoder() {
    auto decoder = std::make_unique<Decoder>();
    if (decoder->open() != 0) return nullptr;  // logged by open
    return decoder;
}

}  // namespace

void setAppleH264DecoderEnabled(bool enabled) {
    appleH264Enabled = enabled;
}
void setAppleJpegDecoderEnabled(bool enabled) {
    appleJpegEnabled = enabled;
}
void setTurboJpegDecoderEnabled(bool enabled) {
    turboJpegEnabled = enabled;
}
void setFfmpegJpegDecoderEnabled(bool enabled) {
    ffmpegJpegEnabled = enabled;
}
void setFfmpegH264DecoderEnabled(bool enabled) {
    ffmpegH264Enabled = enabled;
}
bool isAppleH264DecoderEnabled() {
    return appleH264Enabled;
}
bool isAppleJpegDecoderEnabled() {
    return appleJpegEnabled;
}
bool isTurboJpegDecoderEnabled() {
    return turboJpegEnabled;
}
bool isFfmpegJpegDecoderEnabled() {
    return ffmpegJpegEnabled;
}
bool isFfmpegH264DecoderEnabled() {
    return ffmpegH264Enabled;
}

std::unique_ptr<IDecoder> createVideoDecoder(const MediaTypePtr& mt) {
    if (!mt) {
        logError(__FILE__, __LINE__, "no media type to make a decoder for", "");
        return nullptr;
    }
    // The platform decoders do not exist here: their switches fall through to the next choice.
    if (mt->isH264()) {
        if (ffmpegH264Enabled) return openedDecoder<FfmpegH264Decoder>();
        logError(__FILE__, __LINE__, "every H.264 decoder is switched off", "");
        return nullptr;
    }
    if (mt->isRaw()) {
        if (turboJpegEnabled) return std::make_unique<TurboJpegDecoder>();
        if (ffmpegJpegEnabled) return openedDecoder<FfmpegJpegDecoder>();
        logError(__FILE__, __LINE__, "every JPEG decoder is switched off", "");
        return nullptr;
    }
    logErrorCode(__FILE__, __LINE__, "no decoder for media type kind", mt->getKind());
    return nullptr;
}

std::unique_ptr<IEncoder> createVideoEncoder(int kind) {
    if (kind == kEncoderJpeg) return std::make_unique<TurboJpegEncoder>();
    logErrorCode(__FILE__, __LINE__, "no encoder of kind", kind);
    return nullptr;
}

void initImagePrimitives() {}

}  // namespace QNLib::Codecs::Video
