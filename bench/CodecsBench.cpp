// Decoding speed beside the libraries called directly on the same bytes: every picture of a 1080p
// libx264 clip made like a camera's (main profile, no B-frames, a key frame a second), without
// and with RGB24 output; the transcoder's work per key frame (decode, RGB24, JPEG at 0.7); camera-
// sized JPEG pictures at full size and at 1/8; a live image, 1280 x 960 scaled to 320 x 240, beside
// TurboJPEG decoding at 1/4 and encoding itself. The fixtures are made by ffmpeg into the folder
// named by QN_CODECS_BENCH_DIR (bench/codecs.sh sets it and runs the external programs on the same
// files), or into a temporary folder.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/FfmpegH264Decoder.h"
#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/JpegThumbnail.h"
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"
#include "QNLib/Codecs/Video/TurboJpegEncoder.h"
#include "tests/support/AnnexB.h"

namespace {

using namespace QNLib;
using namespace QNLib::Codecs::Video;
using Bytes = std::vector<uint8_t>;

// Creates the folder if needed, so callers can write into it at once; an existing folder is left
// as it is.
std::filesystem::path fixtureDir() {
    const char* dir = std::getenv("QN_CODECS_BENCH_DIR");
    std::filesystem::path path = dir ? dir : std::filesystem::temp_directory_path() / "qn-codecs-bench";
    std::filesystem::create_directories(path);
    return path;
}

// The fixture file, made by the ffmpeg arguments when it is not there yet.
Bytes fixture(const std::string& name, const std::string& ffmpegArgs) {
    const auto path = fixtureDir() / name;
    // Only the name decides whether a file is reused. After changing the ffmpeg arguments, delete
    // the old file or rename the fixture, or the old bytes are measured.
    if (!std::filesystem::exists(path)) {
        const std::string command = "ffmpeg -v error -y " + ffmpegArgs + " " + path.string();
        // Failure gives an empty result, which the benchmarks turn into a skip with a message.
        if (std::system(command.c_str()) != 0) return {};
    }
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The two lists run in parallel: pictures[i] and packets[i] hold the same access unit, so both
// decoders get equal work. Both stay empty when the clip could not be made.
struct Clip {
    MediaTypePtr mediaType;
    std::vector<std::vector<AutoVideoSample>> pictures;  // the slices of each access unit
    std::vector<Bytes> packets;                          // the same as Annex B packets, for the peer
};

// Built on the first call and shared by the decoding and transcoding benchmarks, which call it
// before their timed loops.
const Clip& clip() {
    static const Clip clip = [] {
        Clip c;
        // 6 s at 25 pictures a second give 150 pictures, with a key frame every 25.
        const Bytes stream =
            fixture("clip-1080p.264",
                    "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 6 -c:v libx264 -profile:v main "
                    "-bf 0 -g 25 -pix_fmt yuv420p -f h264");
        H264MediaType h264;
        h264.width = 1920;
        h264.height = 1080;
        std::vector<Bytes> units = QNTest::splitAnnexB(stream);
        for (const Bytes& u : units) {
            // The low five bits of the first byte are the NAL unit type: 7 is a sequence parameter
            // set, 8 a picture parameter set. For example, 0x67 & 0x1F = 7. The first of each kind
            // is kept.
            if ((u[0] & 0x1F) == 7 && h264.sprop1.empty()) h264.sprop1 = u;
            if ((u[0] & 0x1F) == 8 && h264.sprop2.empty()) h264.sprop2 = u;
        }
        // The samples below refer to this media type, so the parameter sets are collected in a
        // pass of their own beforehand.
        c.mediaType = MediaType::createH264(h264);
        if (!c.mediaType) return c;
        bool prevWasVcl = false;
        // Starts true so that the first slice opens a picture; back() on the empty lists would be
        // undefined.
        bool boundary = true;
        for (const Bytes& u : units) {
            // The mark stays set until a slice is stored. In the sequence SPS, PPS, slice, a
            // boundary seen at the SPS survives the two units that are dropped and opens a new
            // picture at the slice. prevWasVcl is updated after this call because it describes the
            // unit before.
            if (H264::startsAccessUnit(u.data(), u.size(), prevWasVcl)) boundary = true;
            prevWasVcl = H264::isVclUnit(u.data(), u.size());
            if (!prevWasVcl) continue;
            if (boundary) {
                c.pictures.emplace_back();
                c.packets.emplace_back();
                // Type 5 is a slice of an IDR picture. The parameter sets were dropped by the
                // check above and the peer's decoder is opened without extra data, so they are put
                // back here, ahead of the slice. The packet becomes start code, SPS, start code,
                // PPS, start code, slice.
                if ((u[0] & 0x1F) == 5) {
                    for (const Bytes* set : {&h264.sprop1, &h264.sprop2}) {
                        c.packets.back().insert(c.packets.back().end(), {0, 0, 0, 1});
                        c.packets.back().insert(c.packets.back().end(), set->begin(), set->end());
                    }
                }
            }
            boundary = false;
            // Our decoder gets the bare unit with the media type; the peer gets the same bytes
            // behind a start code.
            c.pictures.back().push_back(createH264Sample(u.data(), u.size(), c.mediaType));
            c.packets.back().insert(c.packets.back().end(), {0, 0, 0, 1});
            c.packets.back().insert(c.packets.back().end(), u.begin(), u.end());
        }
        return c;
    }();
    return clip;
}

// Takes the frames of one iteration; the library multiplies by the iterations and divides by the
// time. With 150 frames and 0.5 s per iteration, fps shows 300, while "frames" stays 150.
void reportFrames(benchmark::State& state, size_t frames) {
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = static_cast<double>(frames);
}

// Every picture of the clip through our decoder in stream mode; with RGB24 output each picture is
// converted as well.
void decodeClip(benchmark::State& state, bool rgb) {
    const Clip& c = clip();
    if (c.pictures.empty()) return state.SkipWithError("no clip (ffmpeg)");
    for (auto _ : state) {
        // A new decoder per pass starts the clip without state from the previous one. Its
        // construction is timed, as is the opening of the peer's context.
        FfmpegH264Decoder decoder(H264DecodeMode::Stream);
        size_t frames = 0;
        for (const auto& units : c.pictures) {
            if (decoder.decodeUnits(units) != 0) continue;
            ++frames;
            if (rgb) {
                AutoVideoSample picture;
                decoder.convertPicture(picture, 0.0);
                benchmark::DoNotOptimize(picture.get());
            }
        }
        // A pass that lost pictures is reported as an error, since its time would look better than
        // it should.
        if (frames != c.pictures.size()) state.SkipWithError("not every picture decoded");
    }
    reportFrames(state, c.pictures.size());
}

// The same packets straight into libavcodec (one thread) and libswscale.
void decodeClipPeer(benchmark::State& state, bool rgb) {
    const Clip& c = clip();
    if (c.packets.empty()) return state.SkipWithError("no clip (ffmpeg)");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        // Has to be set before avcodec_open2, which sets up the threading.
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        SwsContext* sws = nullptr;
        // One tightly packed RGB24 picture of the clip's size, 6220800 bytes with rows of 5760. A
        // clip with larger pictures needs a larger buffer.
        Bytes out(1920 * 1080 * 3);
        // Takes pictures until the decoder has none ready; one packet may yield none, and the
        // flush at the end may yield several.
        auto receive = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                if (rgb) {
                    // Returns the same context while sizes and formats are unchanged, so the
                    // scaler is set up once per pass.
                    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                               frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                               nullptr, nullptr, nullptr);
                    uint8_t* dst[4] = {out.data()};
                    int stride[4] = {frame->width * 3};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
                }
                av_frame_unref(frame);
            }
        };
        for (const Bytes& p : c.packets) {
            // av_new_packet adds the zeroed padding that libavcodec requires behind the data,
            // which the vectors do not have; hence the copy.
            av_new_packet(packet, static_cast<int>(p.size()));
            std::copy(p.begin(), p.end(), packet->data);
            avcodec_send_packet(ctx, packet);
            av_packet_unref(packet);
            receive();
        }
        // A null packet starts draining, so that pictures still held back are received and counted
        // in the time. The context accepts no more packets afterwards and is freed.
        avcodec_send_packet(ctx, nullptr);
        receive();
        // Accepts null, which is what sws still is when no RGB24 was asked for.
        sws_freeContext(sws);
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    reportFrames(state, c.packets.size());
}

void BM_H264Decode(benchmark::State& state) {
    decodeClip(state, false);
}
void BM_H264Decode_Peer(benchmark::State& state) {
    decodeClipPeer(state, false);
}
void BM_H264DecodeRgb(benchmark::State& state) {
    decodeClip(state, true);
}
void BM_H264DecodeRgb_Peer(benchmark::State& state) {
    decodeClipPeer(state, true);
}

// What the transcoder thread does per key frame: decode alone (drained and flushed), convert to
// RGB24, encode a JPEG at 0.7.
void BM_TranscodeKeyFrame(benchmark::State& state) {
    const Clip& c = clip();
    if (c.pictures.empty()) return state.SkipWithError("no clip (ffmpeg)");
    // Decoder and encoder live across iterations, so their construction is left out of the time.
    // Each iteration decodes the same first picture, the clip's opening key frame.
    FfmpegH264Decoder decoder;
    TurboJpegEncoder encoder;
    for (auto _ : state) {
        AutoVideoSample picture;
        AutoVideoSample jpeg;
        if (decoder.decodePicture(c.pictures.front(), picture) != 0 ||
            encoder.encode(picture, jpeg, 0.7) != 0)
            return state.SkipWithError("transcoding failed");
        benchmark::DoNotOptimize(jpeg.get());
    }
}

// Keeps one picture per size in memory. References into a std::map stay valid when other sizes are
// added. An empty entry, left by a failed ffmpeg, is tried again on the next call.
const Bytes& cameraJpeg(const std::string& size) {
    static std::map<std::string, Bytes> pictures;
    auto& bytes = pictures[size];
    if (bytes.empty())
        bytes = fixture("camera-" + size + ".jpg",
                        "-f lavfi -i testsrc2=size=" + size +
                            " -frames:v 1 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -f image2");
    return bytes;
}

void jpegDecode(benchmark::State& state, const std::string& size, int denominator) {
    const Bytes& jpeg = cameraJpeg(size);
    if (jpeg.empty()) return state.SkipWithError("no picture (ffmpeg)");
    TurboJpegDecoder decoder;
    for (auto _ : state) {
        // A new sample each time, so providing the output picture is part of the figure; the peer
        // allocates its buffer inside the loop for the same reason.
        AutoVideoSample picture;
        if (decoder.decodeScaled(jpeg.data(), jpeg.size(), denominator, stRGB24, 0.0, picture) != 0)
            return state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(picture.get());
    }
}

void jpegDecodePeer(benchmark::State& state, const std::string& size, int denominator) {
    const Bytes& jpeg = cameraJpeg(size);
    if (jpeg.empty()) return state.SkipWithError("no picture (ffmpeg)");
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace);
    // TJSCALED rounds up, as the library does for its output: 1920 x 1080 at 1/8 gives 240 x 135.
    // The header is read once, outside the timed loop.
    const tjscalingfactor factor{1, denominator};
    const int w = TJSCALED(width, factor);
    const int h = TJSCALED(height, factor);
    for (auto _ : state) {
        Bytes out(static_cast<size_t>(w) * h * 3);
        // The 0 after the width is the pitch and means tightly packed rows of w * 3 bytes, which
        // matches the size of out.
        tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), w, 0, h, TJPF_RGB, 0);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
}

// A live image: the 1280 x 960 camera picture asked at 320 x 240 (a quarter of each side),
// JPEG quality 0.7, through createJpegThumbnail.
void BM_LiveImageScale(benchmark::State& state) {
    const Bytes& jpeg = cameraJpeg("1280x960");
    if (jpeg.empty()) return state.SkipWithError("no picture (ffmpeg)");
    const AutoVideoSample picture = VideoSample::create(stJPEG, 1280, 960, jpeg);
    for (auto _ : state) {
        AutoVideoSample scaled;
        // The width check catches a result that is not of the requested size, whose time would
        // mean nothing beside the peer's.
        if (createJpegThumbnail(picture, scaled, 320, 240, 0.7) != 0 || scaled->getWidth() != 320)
            return state.SkipWithError("scaling failed");
        benchmark::DoNotOptimize(scaled.get());
    }
}

// The same through TurboJPEG directly: decoded at 1/4, encoded at quality 70 with 4:2:0.
void BM_LiveImageScale_Peer(benchmark::State& state) {
    const Bytes& jpeg = cameraJpeg("1280x960");
    if (jpeg.empty()) return state.SkipWithError("no picture (ffmpeg)");
    tjhandle decompressor = tjInitDecompress();
    tjhandle compressor = tjInitCompress();
    Bytes pixels(320 * 240 * 3);
    for (auto _ : state) {
        // TurboJPEG picks a scaling factor that fits the requested size: 1280 / 4 = 320 and 960 /
        // 4 = 240, so the pixels fill the buffer exactly.
        tjDecompress2(decompressor, jpeg.data(), jpeg.size(), pixels.data(), 320, 0, 240, TJPF_RGB, 0);
        // With a null pointer tjCompress2 allocates the output itself, so every iteration has to
        // release it with tjFree.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(compressor, pixels.data(), 320, 0, 240, TJPF_RGB, &out, &size, TJSAMP_420, 70, 0);
        benchmark::DoNotOptimize(out);
        tjFree(out);
    }
    tjDestroy(compressor);
    tjDestroy(decompressor);
}

// Its initialiser runs before main and registers eight benchmarks: two sizes, two scales, ours and
// the peer. Names look like BM_JpegDecode/1280x960/eighth. The bool exists only to have something
// to initialise.
const bool registered = [] {
    for (const char* size : {"1280x960", "1920x1080"}) {
        for (int denominator : {1, 8}) {
            const std::string suffix = std::string("/") + size + (denominator == 1 ? "/full" : "/eighth");
            benchmark::RegisterBenchmark(("BM_JpegDecode" + suffix).c_str(), jpegDecode, size, denominator);
            benchmark::RegisterBenchmark(("BM_JpegDecode_Peer" + suffix).c_str(), jpegDecodePeer, size,
                                         denominator);
        }
    }
    return true;
}();

}  // namespace

// An iteration is the whole clip for the four H264 decoding figures but a single picture for the
// ones after them, so their milliseconds are not directly comparable.
BENCHMARK(BM_H264Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264Decode_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264DecodeRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264DecodeRgb_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscodeKeyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveImageScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveImageScale_Peer)->Unit(benchmark::kMillisecond);
