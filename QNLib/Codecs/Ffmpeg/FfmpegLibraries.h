// libavcodec and libavformat, loaded when first needed rather than when the process starts.
// Debian's builds of them bring in some ninety further libraries (encoders, renderers, X11 and
// their kin) that cost every process linking them about 13 MiB resident before it decodes a
// single picture; a recorder whose cameras need no decoding never maps them. The FFmpeg headers
// give the types; these tables give the functions of the two libraries that this code calls.
// libavutil and libswscale are small and linked as usual.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace QNLib::Codecs::Ffmpeg {

struct AvCodec {
    decltype(&::avcodec_find_decoder) findDecoder;
    decltype(&::avcodec_find_decoder_by_name) findDecoderByName;
    decltype(&::avcodec_alloc_context3) allocContext;
    decltype(&::avcodec_open2) open;
    decltype(&::avcodec_free_context) freeContext;
    decltype(&::avcodec_send_packet) sendPacket;
    decltype(&::avcodec_receive_frame) receiveFrame;
    decltype(&::avcodec_flush_buffers) flushBuffers;
    decltype(&::av_packet_alloc) packetAlloc;
    decltype(&::av_packet_free) packetFree;
    decltype(&::av_packet_unref) packetUnref;
    decltype(&::av_new_packet) newPacket;
};

struct AvFormat {
    decltype(&::avformat_alloc_context) allocContext;
    decltype(&::avformat_open_input) openInput;
    decltype(&::avformat_find_stream_info) findStreamInfo;
    decltype(&::avformat_close_input) closeInput;
    decltype(&::av_read_frame) readFrame;
    decltype(&::av_stream_get_parser) streamGetParser;
};

// The functions, loaded at the first call (from any thread, once). Null when the library of the
// major version the headers name cannot be loaded or lacks a function (logged once); every object
// made through a table can be freed through it.
const AvCodec* avcodec();
const AvFormat* avformat();

}  // namespace QNLib::Codecs::Ffmpeg
