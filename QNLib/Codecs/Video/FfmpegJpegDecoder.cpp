// JPEG decoding on libavcodec, behind our own reading of the frame header.
#include "QNLib/Codecs/Video/FfmpegJpegDecoder.h"

#include <climits>
#include <cstring>

#include "QNLib/Codecs/Video/FfmpegFrame.h"
#include "QNLib/Codecs/Video/JpegDecoderInput.h"
#include "QNLib/Codecs/Video/JpegMarkers.h"
#include "QNLib/Util/ByteOrder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

using namespace Ffmpeg;

namespace {

// The size in the first frame header (SOF0..SOF15 but DHT, JPG and DAC), walking the marker
// segments from the start of image; false when the bytes end or the scan starts first.
bool readFrameSize(const uint8_t* p, size_t length, int& width, int& height) {
    if (length < 4 || p[0] != Jpeg::kMarker || p[1] != Jpeg::kSOI) return false;
    size_t pos = 2;
    for (;;) {
        while (pos < length && p[pos] == Jpeg::kMarker) ++pos;  // fill bytes before a marker
        if (pos >= length || pos < 3 || p[pos - 1] != Jpeg::kMarker) return false;
        const uint8_t marker = p[pos++];
        if (Jpeg::isStandaloneMarker(marker)) continue;
        if (marker == Jpeg::kSOI || marker == Jpeg::kEOI || marker == Jpeg::kSOS) return false;
        if (length - pos < 2) return false;
        const size_t segment = Util::readBe16(p + pos);
        if (segment < 2 || segment > length - pos) return false;
        if (Jpeg::isFrameHeaderMarker(marker)) {
            if (segment < 8) return false;
            height = Util::readBe16(p + pos + 3);
            width = Util::readBe16(p + pos + 5);
            return true;
        }
        pos += segment;
    }
}

}  // namespace

struct FfmpegJpegDecoder::Impl {
    CodecContextPtr ctx;
    PacketPtr packet;
    FramePtr frame;
    FrameConverter converter;
};

FfmpegJpegDecoder::FfmpegJpegDecoder() : impl_(std::make_unique<Impl>()) {}

FfmpegJpegDecoder::~FfmpegJpegDecoder() = default;

int FfmpegJpegDecoder::open() {
    Impl& d = *impl_;
    if (d.ctx) return 0;
    if (!avcodec()) return kDecodeFailed;
    d.packet.reset(avcodec()->packetAlloc());
    d.frame.reset(av_frame_alloc());
    if (!d.packet || !d.frame) {
        logError(__FILE__, __LINE__, "could not allocate the JPEG decoder's packet and frame", "");
        return kDecodeFailed;
    }
    d.ctx = openDecoder(AV_CODEC_ID_MJPEG);
    return d.ctx ? 0 : kDecodeFailed;
}

int FfmpegJpegDecoder::decode(const AutoVideoSample& in, AutoVideoSample& out) {
    out.reset();
    if (int rc = checkJpegSample(in); rc != 0) return rc;
    int width = 0;
    int height = 0;
    const size_t length = static_cast<size_t>(in->getSize());
    if (!readFrameSize(in->getData(), length, width, height)) {
        logErrorCode(__FILE__, __LINE__, "JPEG picture without a frame header, bytes", in->getSize());
        return kDecodeFailed;
    }
    if (width <= 0 || height <= 0 || width > kMaxDecodeDimension || height > kMaxDecodeDimension ||
        static_cast<long long>(width) * height > kMaxDecodePixels) {
        logErrorCode(__FILE__, __LINE__, "JPEG picture of a refused size, width", width);
        return kDecodeBadSize;
    }
    if (length > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return kDecodeBadSize;
    if (int rc = open(); rc != 0) return rc;

    Impl& d = *impl_;
    if (int rc = avcodec()->newPacket(d.packet.get(), static_cast<int>(length)); rc < 0) {
        logErrorString(__FILE__, __LINE__, "could not allocate a JPEG packet " + errorText(rc), "");
        return kDecodeFailed;
    }
    std::memcpy(d.packet->data, in->getData(), length);
    d.packet->flags |= AV_PKT_FLAG_KEY;
    int rc = avcodec()->sendPacket(d.ctx.get(), d.packet.get());
    avcodec()->packetUnref(d.packet.get());
    if (rc >= 0) {
        rc = avcodec()->receiveFrame(d.ctx.get(), d.frame.get());
        if (rc == AVERROR(EAGAIN)) {
            avcodec()->sendPacket(d.ctx.get(), nullptr);
            rc = avcodec()->receiveFrame(d.ctx.get(), d.frame.get());
            avcodec()->flushBuffers(d.ctx.get());
        }
    }
    if (rc < 0) {
        avcodec()->flushBuffers(d.ctx.get());
        logErrorString(__FILE__, __LINE__, "JPEG decoding failed " + errorText(rc), "");
        return kDecodeFailed;
    }
    rc = d.converter.toRgb24(*d.frame, in->getTime(), out);
    av_frame_unref(d.frame.get());
    return rc;
}

int FfmpegJpegDecoder::decodePicture(const std::vector<AutoVideoSample>& units, AutoVideoSample& out) {
    return decodeSingleJpegPicture(*this, units, out);
}

}  // namespace QNLib::Codecs::Video
