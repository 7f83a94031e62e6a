// H.264 decoding on libavcodec's send/receive interface: Annex B packets with the stream's
// parameter sets before each key frame, drained and flushed per key frame.
#include "QNLib/Codecs/Video/FfmpegH264Decoder.h"

#include <climits>
#include <cstring>

#include "QNLib/Codecs/Video/FfmpegFrame.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

using namespace Ffmpeg;

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr size_t kStartCodeBytes = sizeof(kStartCode);

uint8_t* appendUnit(uint8_t* dst, const uint8_t* unit, size_t length) {
    std::memcpy(dst, kStartCode, kStartCodeBytes);
    std::memcpy(dst + kStartCodeBytes, unit, length);
    return dst + kStartCodeBytes + length;
}

}  // namespace

struct FfmpegH264Decoder::Impl {
    explicit Impl(H264DecodeMode m) : mode(m) {}

    H264DecodeMode mode;
    CodecContextPtr ctx;
    PacketPtr packet;
    FramePtr picture;  // the kept picture
    FramePtr scratch;
    bool havePicture = false;
    bool loopFilter = true;
    FrameConverter converter;

    // Takes the frames the decoder has ready; the first one of a key frame is kept (there is one),
    // in stream mode the newest. Returns the last receive result.
    int receiveFrames() {
        for (;;) {
            const int rc = avcodec()->receiveFrame(ctx.get(), scratch.get());
            if (rc < 0) return rc;
            if (!havePicture || mode == H264DecodeMode::Stream) {
                av_frame_unref(picture.get());
                av_frame_move_ref(picture.get(), scratch.get());
                havePicture = true;
            } else {
                av_frame_unref(scratch.get());
            }
        }
    }
};

FfmpegH264Decoder::FfmpegH264Decoder(H264DecodeMode mode) : impl_(std::make_unique<Impl>(mode)) {}

FfmpegH264Decoder::~FfmpegH264Decoder() = default;

int FfmpegH264Decoder::open() {
    Impl& d = *impl_;
    if (d.ctx) return 0;
    if (!avcodec()) return kDecodeFailed;
    d.packet.reset(avcodec()->packetAlloc());
    d.picture.reset(av_frame_alloc());
    d.scratch.reset(av_frame_alloc());
    if (!d.packet || !d.picture || !d.scratch) {
        logError(__FILE__, __LINE__, "could not allocate the H.264 decoder's packet and frames", "");
        return kDecodeFailed;
    }
    d.ctx = openDecoder(AV_CODEC_ID_H264);
    return d.ctx ? 0 : kDecodeFailed;
}

int FfmpegH264Decoder::decodeUnits(const std::vector<AutoVideoSample>& units) {
    Impl& d = *impl_;
    d.havePicture = false;
    av_frame_unref(d.picture.get());
    if (units.empty()) {
        logError(__FILE__, __LINE__, "no H.264 units to decode", "");
        return kDecodeNoSample;
    }
    bool keyFrame = false;
    size_t total = 0;
    for (const AutoVideoSample& unit : units) {
        if (!unit) {
            logError(__FILE__, __LINE__, "no H.264 unit to decode", "");
            return kDecodeNoSample;
        }
        if (unit->sampleType() != stH264 || unit->getSize() == 0) {
            logErrorCode(__FILE__, __LINE__, "the H.264 decoder cannot decode sample type",
                         unit->sampleType());
            return kDecodeUnsupported;
        }
        if (unit->isKeyFrame()) {
            keyFrame = true;
        } else if (d.mode == H264DecodeMode::KeyFrames) {
            logErrorCode(__FILE__, __LINE__, "H.264 unit for the key-frame decoder is no key frame, NAL type",
                         unit->getData()[0] & 0x1F);
            return kDecodeUnsupported;
        }
        total += kStartCodeBytes + static_cast<size_t>(unit->getSize());
    }
    const H264MediaType* h264 = nullptr;
    if (const MediaTypePtr& mt = units.front()->getMediaType(); mt) h264 = mt->getH264();
    if (keyFrame) {
        if (!h264) {
            logError(__FILE__, __LINE__, "H.264 key frame without an H.264 media type", "");
            return kDecodeUnsupported;
        }
        total += 2 * kStartCodeBytes + h264->sprop1.size() + h264->sprop2.size();
    }
    if (total > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        logErrorCode(__FILE__, __LINE__, "H.264 picture too large to decode, units",
                     static_cast<int>(units.size()));
        return kDecodeBadSize;
    }
    if (int rc = open(); rc != 0) return rc;
    d.ctx->skip_loop_filter = d.loopFilter ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    // av_new_packet pads the buffer: libavcodec reads past the end of its input.
    AVPacket* packet = d.packet.get();
    if (int rc = avcodec()->newPacket(packet, static_cast<int>(total)); rc < 0) {
        logErrorString(__FILE__, __LINE__, "could not allocate an H.264 packet " + errorText(rc),
                       std::to_string(total).c_str());
        return kDecodeFailed;
    }
    uint8_t* dst = packet->data;
    if (keyFrame) {
        dst = appendUnit(dst, h264->sprop1.data(), h264->sprop1.size());
        dst = appendUnit(dst, h264->sprop2.data(), h264->sprop2.size());
    }
    for (const AutoVideoSample& unit : units)
        dst = appendUnit(dst, unit->getData(), static_cast<size_t>(unit->getSize()));
    if (keyFrame) packet->flags |= AV_PKT_FLAG_KEY;

    int rc = avcodec()->sendPacket(d.ctx.get(), packet);
    avcodec()->packetUnref(packet);
    if (d.mode == H264DecodeMode::Stream) {
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            logErrorString(__FILE__, __LINE__, "H.264 decoding failed " + errorText(rc), "");
            return kDecodeFailed;
        }
        rc = d.receiveFrames();
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
            logErrorString(__FILE__, __LINE__, "H.264 decoding failed " + errorText(rc), "");
            return kDecodeFailed;
        }
        return d.havePicture ? 0 : 1;
    }
    // A key frame alone: drain so that the picture comes out now, then flush so that the next
    // key frame starts afresh.
    if (rc >= 0) {
        d.receiveFrames();
        avcodec()->sendPacket(d.ctx.get(), nullptr);
        d.receiveFrames();
    }
    avcodec()->flushBuffers(d.ctx.get());
    if (rc < 0) {
        logErrorString(__FILE__, __LINE__, "H.264 decoding failed " + errorText(rc), "");
        return kDecodeFailed;
    }
    if (!d.havePicture) {
        logErrorCode(__FILE__, __LINE__, "H.264 key frame gave no picture, bytes", static_cast<int>(total));
        return kDecodeFailed;
    }
    return 0;
}

int FfmpegH264Decoder::convertPicture(AutoVideoSample& out, double time) {
    out.reset();
    if (!impl_->havePicture) {
        logError(__FILE__, __LINE__, "no decoded H.264 picture to convert", "");
        return kDecodeFailed;
    }
    return impl_->converter.toRgb24(*impl_->picture, time, out);
}

void FfmpegH264Decoder::setLoopFilter(bool on) {
    impl_->loopFilter = on;
}

const AVFrame* FfmpegH264Decoder::keptFrame() const {
    return impl_->havePicture ? impl_->picture.get() : nullptr;
}

int FfmpegH264Decoder::decodePicture(const std::vector<AutoVideoSample>& units, AutoVideoSample& out) {
    out.reset();
    const int rc = decodeUnits(units);
    if (rc != 0) return rc;
    return convertPicture(out, units.front()->getTime());
}

int FfmpegH264Decoder::decode(const AutoVideoSample& in, AutoVideoSample& out) {
    return decodePicture(std::vector<AutoVideoSample>{in}, out);
}

}  // namespace QNLib::Codecs::Video
