// Fixtures of the codec tests, made by ffmpeg: H.264 clips split into pictures and NAL units, JPEG
// pictures, and the rgb24 pictures ffmpeg decodes from them; a PSNR measure.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "tests/support/AnnexB.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

using Bytes = std::vector<uint8_t>;

struct H264Clip {
    QNLib::MediaTypePtr mediaType;          // from the clip's SPS and PPS
    std::vector<std::vector<Bytes>> units;  // the slices of each picture, in order
    std::vector<Bytes> rgb;                 // ffmpeg's rgb24 decoding of each picture
    int width = 0;
    int height = 0;
};

// A libx264 clip of testsrc2 (no B-frames): frames pictures of size ("640x360"), slices slices each,
// pixel format pixFmt ("yuv420p", or "yuvj420p" for full range), a key frame every gop pictures.
// Fails the calling test (ASSERT-style: check HasFatalFailure) when ffmpeg does.
H264Clip makeH264Clip(const std::filesystem::path& dir, const std::string& size, int frames, int slices,
                      const std::string& pixFmt, int gop);

// The picture's units as H.264 samples of the clip's media type, stamped with time.
std::vector<QNLib::AutoVideoSample> samplesOf(const H264Clip& clip, size_t picture, double time);

// ffmpeg's rgb24 decoding of a picture file.
Bytes ffmpegRgb24(const std::filesystem::path& file);

// djpeg's decoding of a JPEG file (libjpeg-turbo's own program), as rgb24.
Bytes djpegRgb24(const std::filesystem::path& file, int width, int height);

// A JPEG picture of testsrc2 made by ffmpeg at size ("WxH") and pixel format (yuvj420p, ...).
Bytes makeJpeg(const std::filesystem::path& dir, const std::string& size,
               const std::string& pixFmt = "yuvj420p");

// Peak signal-to-noise ratio in dB of two pictures of the same byte count; 200 when equal, 0 when
// the sizes differ.
double psnr(const uint8_t* a, const uint8_t* b, size_t size);
double psnr(const QNLib::AutoVideoSample& picture, const Bytes& reference);

// What ffprobe says of a picture file: "WIDTHxHEIGHT PIXFMT", empty on failure.
std::string ffprobePicture(const std::filesystem::path& file);

void writeBytes(const std::filesystem::path& file, const uint8_t* data, size_t size);

}  // namespace QNTest
