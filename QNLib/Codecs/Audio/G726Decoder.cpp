// G.726 decoding on libavcodec's "g726" (big-endian packing) and "g726le" decoders, one codec
// context per stream so that the ADPCM state carries over from block to block.
#include "QNLib/Codecs/Audio/G726Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <climits>
#include <cstring>
#include <numeric>
#include <string>

#include "QNLib/Codecs/Video/FfmpegFrame.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Audio {

namespace {

using Video::Ffmpeg::avcodec;
using Video::Ffmpeg::CodecContextPtr;
using Video::Ffmpeg::errorText;
using Video::Ffmpeg::FramePtr;
using Video::Ffmpeg::PacketPtr;

// Bits per codeword for the bit rate at 8000 codewords a second; 0 for a rate G.726 lacks.
int codeBits(int bitRate) {
    switch (bitRate) {
        case 16000:
            return 2;
        case 24000:
            return 3;
        case 32000:
            return 4;
        case 40000:
            return 5;
        default:
            return 0;
    }
}

}  // namespace

struct G726Decoder::Impl {
    int bitRate = 0;
    G726Packing packing = G726Packing::BigEndian;
    int bits = 0;
    // Bytes that hold a whole number of codewords; packets are cut only at multiples of it.
    size_t group = 1;
    CodecContextPtr ctx;
    PacketPtr packet;
    FramePtr frame;
    std::vector<uint8_t> held;  // fewer than `group` bytes left over from the last block
    // Makes a failed open final, so later blocks neither retry nor log it again.
    bool openFailed = false;
};

G726Decoder::G726Decoder(int bitRate, G726Packing packing) : impl_(std::make_unique<Impl>()) {
    impl_->bitRate = bitRate;
    impl_->packing = packing;
    impl_->bits = codeBits(bitRate);
    // The smallest bit count that is both whole codewords and whole bytes: 3 bits give lcm 24, so
    // 3 bytes; 5 bits give 40, so 5 bytes; 2 and 4 bits give 1 byte. An unknown rate keeps group
    // 1, and open refuses it.
    if (impl_->bits > 0) impl_->group = static_cast<size_t>(std::lcm(impl_->bits, 8) / 8);
}

// Defined here because destroying the unique_ptr needs the complete Impl.
G726Decoder::~G726Decoder() = default;

int G726Decoder::groupBytes() const {
    return static_cast<int>(impl_->group);
}

// A context in d.ctx marks the decoder as open, so repeated calls return 0 at once and decode can
// call this for each block.
int G726Decoder::open() {
    Impl& d = *impl_;
    if (d.ctx) return 0;
    if (d.bits == 0) {
        logErrorCode(__FILE__, __LINE__, "no G.726 at bit rate", d.bitRate);
        return kAudioUnsupported;
    }
    if (d.openFailed) return kAudioDecodeFailed;
    if (!avcodec()) {
        d.openFailed = true;
        return kAudioDecodeFailed;
    }
    const char* name = d.packing == G726Packing::LittleEndian ? "g726le" : "g726";
    const AVCodec* codec = avcodec()->findDecoderByName(name);
    if (!codec) {
        d.openFailed = true;
        logError(__FILE__, __LINE__, "libavcodec has no G.726 decoder", name);
        return kAudioDecodeFailed;
    }
    // Held in a local until avcodec accepts it: a failure below frees it and d.ctx stays null, so
    // a half-configured context is never taken for an open one.
    CodecContextPtr ctx(avcodec()->allocContext(codec));
    d.packet.reset(avcodec()->packetAlloc());
    d.frame.reset(av_frame_alloc());
    if (!ctx || !d.packet || !d.frame) {
        d.openFailed = true;
        logError(__FILE__, __LINE__, "could not allocate the G.726 decoder", name);
        return kAudioDecodeFailed;
    }
    // These fields must be set before the codec is opened. The bit stream has no header, so
    // libavcodec learns the codeword size from bits_per_coded_sample.
    ctx->sample_rate = 8000;
    ctx->bits_per_coded_sample = d.bits;
    ctx->bit_rate = d.bitRate;
    av_channel_layout_default(&ctx->ch_layout, 1);
    if (int rc = avcodec()->open(ctx.get(), codec, nullptr); rc < 0) {
        d.openFailed = true;
        logErrorString(__FILE__, __LINE__, "could not open the G.726 decoder " + errorText(rc), name);
        return kAudioDecodeFailed;
    }
    d.ctx = std::move(ctx);
    return 0;
}

int G726Decoder::decode(const uint8_t* bytes, size_t length, std::vector<int16_t>& pcm) {
    if (!bytes || length == 0) {
        logErrorCode(__FILE__, __LINE__, "empty G.726 audio block, bytes", static_cast<int>(length));
        return kAudioNoData;
    }
    if (int rc = open(); rc != 0) return rc;
    Impl& d = *impl_;
    // The packet size is an int and libavcodec adds its padding to it. Subtracting the held bytes
    // from the limit, instead of adding them to length, keeps the check itself from overflowing.
    if (length > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) - d.held.size()) {
        logErrorCode(__FILE__, __LINE__, "G.726 audio block too large, bytes", INT_MAX);
        return kAudioNoData;
    }
    const size_t total = d.held.size() + length;
    // At 24 kbit/s with 2 bytes held, a block of 5 makes total 7 and whole 6: the packet takes the
    // 2 held bytes and 4 of the block, and 1 byte is held for the next call.
    const size_t whole = total - total % d.group;
    // Too few bytes for even one group: they join the held ones, and the call succeeds with pcm
    // unchanged.
    if (whole == 0) {
        d.held.insert(d.held.end(), bytes, bytes + length);
        return 0;
    }
    // whole >= group > held.size(): the packet takes all held bytes and the block's first ones.
    const size_t fromBlock = whole - d.held.size();
    AVPacket* packet = d.packet.get();
    if (int rc = avcodec()->newPacket(packet, static_cast<int>(whole)); rc < 0) {
        logErrorString(__FILE__, __LINE__, "could not allocate a G.726 packet " + errorText(rc),
                       std::to_string(whole).c_str());
        return kAudioDecodeFailed;
    }
    // Held bytes come first, since they precede this block in the stream. They must be copied
    // before held is overwritten with the new remainder below.
    if (!d.held.empty()) std::memcpy(packet->data, d.held.data(), d.held.size());
    std::memcpy(packet->data + d.held.size(), bytes, fromBlock);
    d.held.assign(bytes + fromBlock, bytes + length);

    int rc = avcodec()->sendPacket(d.ctx.get(), packet);
    // The caller still owns the packet after sending, whether that worked or not; releasing it
    // here covers the error return too and leaves the packet object free for the next block.
    avcodec()->packetUnref(packet);
    if (rc < 0) {
        logErrorString(__FILE__, __LINE__, "G.726 decoding failed " + errorText(rc), "");
        return kAudioDecodeFailed;
    }
    AVFrame* frame = d.frame.get();
    // One packet may yield several frames, so frames are taken until the codec reports something
    // other than success.
    while ((rc = avcodec()->receiveFrame(d.ctx.get(), frame)) == 0) {
        // Checked before the cast below, which is right only for interleaved 16-bit samples; one
        // channel is what channels() promises.
        if (frame->format != AV_SAMPLE_FMT_S16 || frame->ch_layout.nb_channels != 1) {
            logErrorCode(__FILE__, __LINE__, "G.726 decoder gave an unexpected sample format", frame->format);
            av_frame_unref(frame);
            return kAudioDecodeFailed;
        }
        const auto* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
        pcm.insert(pcm.end(), samples, samples + frame->nb_samples);
        av_frame_unref(frame);
    }
    // EAGAIN is the normal end of the loop: the codec has given all it can and wants the next
    // packet. Another code is a real failure, though frames already appended stay in pcm.
    if (rc != AVERROR(EAGAIN)) {
        logErrorString(__FILE__, __LINE__, "G.726 decoding failed " + errorText(rc), "");
        return kAudioDecodeFailed;
    }
    return 0;
}

}  // namespace QNLib::Codecs::Audio
