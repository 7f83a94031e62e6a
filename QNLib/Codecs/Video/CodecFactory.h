// The codec factory: a decoder for a stream's media type and the JPEG encoder, chosen by the
// decoder switches of the viewer's preferences.
#pragma once

#include <memory>

#include "QNLib/Codecs/Video/IDecoder.h"
#include "QNLib/Codecs/Video/IEncoder.h"
#include "QNLib/Container/QNMediaType.h"

namespace QNLib::Codecs::Video {

// The five decoder switches, all on when the process starts. Any thread may set or read them
// (the viewer sets them from its main thread while the recorder's threads make decoders); a
// change affects decoders made afterwards. The two platform ("Apple") decoders do not exist on
// this platform: their switches are kept, and the choice always falls through to the next one.
void setAppleH264DecoderEnabled(bool enabled);
void setAppleJpegDecoderEnabled(bool enabled);
void setTurboJpegDecoderEnabled(bool enabled);
void setFfmpegJpegDecoderEnabled(bool enabled);
void setFfmpegH264DecoderEnabled(bool enabled);
bool isAppleH264DecoderEnabled();
bool isAppleJpegDecoderEnabled();
bool isTurboJpegDecoderEnabled();
bool isFfmpegJpegDecoderEnabled();
bool isFfmpegH264DecoderEnabled();

// A new decoder for the media type, owned by the caller: for H.264 the FFmpeg decoder when its
// switch is on; for a raw (JPEG) type the TurboJPEG decoder when on, else the FFmpeg JPEG
// decoder when on. Null for no media type, for a kind without a decoder, when every switch of the
// kind is off, or when the library cannot open its decoder (logged).
std::unique_ptr<IDecoder> createVideoDecoder(const MediaTypePtr& mt);

// Encoder kinds for createVideoEncoder.
constexpr int kEncoderJpeg = 0;
constexpr int kEncoderH264 = 1;  // not built: nothing in the system encodes H.264

// A new encoder owned by the caller: kEncoderJpeg gives the TurboJPEG encoder; null otherwise.
std::unique_ptr<IEncoder> createVideoEncoder(int kind);

// Kept for the application's entry point, which calls it once before anything else: the
// libraries underneath (libswscale, TurboJPEG) pick their processor paths by themselves.
void initImagePrimitives();

}  // namespace QNLib::Codecs::Video
