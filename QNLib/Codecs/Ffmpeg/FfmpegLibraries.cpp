// Loading libavcodec and libavformat with dlopen, by the sonames of the headers' major versions.
#include "QNLib/Codecs/Ffmpeg/FfmpegLibraries.h"

#include <dlfcn.h>

#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Ffmpeg {

namespace {

// The library's handle (kept for the life of the process), or null (logged).
void* openLibrary(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        logError(__FILE__, __LINE__, "could not load FFmpeg library", why ? why : soname);
    }
    return handle;
}

// Sets f to the function of that name; false (logged) when the library lacks it.
template <class F>
bool find(void* handle, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    if (!f) logError(__FILE__, __LINE__, "FFmpeg library lacks function", name);
    return f != nullptr;
}

// The library's own version must be of the headers' major version (the soname says so; the
// check guards against a library installed under a wrong name).
bool sameMajor(void* handle, const char* versionFunction, unsigned headerMajor) {
    unsigned (*version)() = nullptr;
    if (!find(handle, versionFunction, version)) return false;
    if (AV_VERSION_MAJOR(version()) == headerMajor) return true;
    logErrorCode(__FILE__, __LINE__, "FFmpeg library of another major version", static_cast<int>(version()));
    return false;
}

bool load(AvCodec& t) {
    void* h = openLibrary("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    return h && sameMajor(h, "avcodec_version", LIBAVCODEC_VERSION_MAJOR) &&
           find(h, "avcodec_find_decoder", t.findDecoder) &&
           find(h, "avcodec_find_decoder_by_name", t.findDecoderByName) &&
           find(h, "avcodec_alloc_context3", t.allocContext) && find(h, "avcodec_open2", t.open) &&
           find(h, "avcodec_free_context", t.freeContext) && find(h, "avcodec_send_packet", t.sendPacket) &&
           find(h, "avcodec_receive_frame", t.receiveFrame) &&
           find(h, "avcodec_flush_buffers", t.flushBuffers) && find(h, "av_packet_alloc", t.packetAlloc) &&
           find(h, "av_packet_free", t.packetFree) && find(h, "av_packet_unref", t.packetUnref) &&
           find(h, "av_new_packet", t.newPacket);
}

bool load(AvFormat& t) {
    void* h = openLibrary("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
    return h && sameMajor(h, "avformat_version", LIBAVFORMAT_VERSION_MAJOR) &&
           find(h, "avformat_alloc_context", t.allocContext) && find(h, "avformat_open_input", t.openInput) &&
           find(h, "avformat_find_stream_info", t.findStreamInfo) &&
           find(h, "avformat_close_input", t.closeInput) && find(h, "av_read_frame", t.readFrame) &&
           find(h, "av_stream_get_parser", t.streamGetParser);
}

template <class Table>
const Table* loaded() {
    static const Table* const table = [] {
        static Table t{};
        return load(t) ? &t : nullptr;
    }();
    return table;
}

}  // namespace

const AvCodec* avcodec() {
    return loaded<AvCodec>();
}

const AvFormat* avformat() {
    return loaded<AvFormat>();
}

}  // namespace QNLib::Codecs::Ffmpeg
