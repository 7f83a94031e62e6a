// Fixtures of the codec tests, made by ffmpeg.
#include "tests/media/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

Bytes ffmpegRgb24(const std::filesystem::path& file) {
    const auto out = file.string() + ".rgb";
    if (!run("ffmpeg -v error -y -i " + file.string() + " -f rawvideo -pix_fmt rgb24 " + out)) return {};
    return readBytes(out);
}

Bytes djpegRgb24(const std::filesystem::path& file, int width, int height) {
    const auto out = file.string() + ".ppm";
    if (!run("djpeg -ppm -outfile " + out + " " + file.string())) return {};
    const Bytes ppm = readBytes(out);
    const size_t size = static_cast<size_t>(width) * height * 3;
    if (ppm.size() < size) return {};
    return Bytes(ppm.end() - static_cast<std::ptrdiff_t>(size), ppm.end());  // after the P6 header
}

H264Clip makeH264Clip(const std::filesystem::path& dir, const std::string& size, int frames, int slices,
                      const std::string& pixFmt, int gop) {
    H264Clip clip;
    const auto file = dir / ("clip-" + size + "-" + std::to_string(slices) + "-" + pixFmt + ".264");
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                ":rate=25 -frames:v " + std::to_string(frames) +
                                " -c:v libx264 -profile:v main -bf 0 -g " + std::to_string(gop) +
                                " -pix_fmt " + pixFmt + " -x264-params slices=" + std::to_string(slices) +
                                " -f h264 " + file.string();
    EXPECT_TRUE(run(command)) << command;
    const Bytes stream = readBytes(file);
    QNLib::H264MediaType h264;
    bool prevWasVcl = false;
    bool boundary = true;  // the next slice opens a picture
    for (Bytes& unit : splitAnnexB(stream)) {
        const int type = unit[0] & 0x1F;
        if (type == 7) h264.sprop1 = unit;
        if (type == 8) h264.sprop2 = unit;
        if (QNLib::Codecs::Video::H264::startsAccessUnit(unit.data(), unit.size(), prevWasVcl))
            boundary = true;
        prevWasVcl = QNLib::Codecs::Video::H264::isVclUnit(unit.data(), unit.size());
        if (prevWasVcl) {
            if (boundary) clip.units.emplace_back();
            boundary = false;
            clip.units.back().push_back(std::move(unit));
        }
    }
    std::sscanf(size.c_str(), "%dx%d", &clip.width, &clip.height);
    h264.width = clip.width;
    h264.height = clip.height;
    clip.mediaType = QNLib::MediaType::createH264(h264);
    EXPECT_TRUE(clip.mediaType) << "no parameter sets in " << file;
    const Bytes rgb = ffmpegRgb24(file);
    const size_t frameBytes = static_cast<size_t>(clip.width) * clip.height * 3;
    EXPECT_EQ(rgb.size(), frameBytes * frames);
    EXPECT_EQ(clip.units.size(), static_cast<size_t>(frames));
    for (size_t f = 0; f + 1 <= rgb.size() / frameBytes; ++f)
        clip.rgb.emplace_back(rgb.begin() + f * frameBytes, rgb.begin() + (f + 1) * frameBytes);
    return clip;
}

std::vector<QNLib::AutoVideoSample> samplesOf(const H264Clip& clip, size_t picture, double time) {
    std::vector<QNLib::AutoVideoSample> samples;
    for (const Bytes& unit : clip.units.at(picture)) {
        samples.push_back(QNLib::createH264Sample(unit.data(), unit.size(), clip.mediaType));
        samples.back()->setTime(time);
    }
    return samples;
}

Bytes makeJpeg(const std::filesystem::path& dir, const std::string& size, const std::string& pixFmt) {
    const auto file = dir / ("picture-" + size + "-" + pixFmt + ".jpg");
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                " -frames:v 1 -c:v mjpeg -q:v 2 -pix_fmt " + pixFmt + " -f image2 " +
                                file.string();
    EXPECT_TRUE(run(command)) << command;
    return readBytes(file);
}

double psnr(const uint8_t* a, const uint8_t* b, size_t size) {
    if (size == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < size; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 200;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(size)));
}

double psnr(const QNLib::AutoVideoSample& picture, const Bytes& reference) {
    if (!picture || static_cast<size_t>(picture->getSize()) != reference.size()) return 0;
    return psnr(picture->getData(), reference.data(), reference.size());
}

std::string ffprobePicture(const std::filesystem::path& file) {
    const auto out = file.string() + ".probe";
    if (!run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,pix_fmt -of "
             "csv=p=0:s=x " +
             file.string() + " > " + out))
        return {};
    std::string text = readText(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "640x480xyuvj420p" -> "640x480 yuvj420p"
    const size_t second = text.find('x', text.find('x') + 1);
    if (second != std::string::npos) text[second] = ' ';
    return text;
}

void writeBytes(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ASSERT_TRUE(out.good()) << file;
}

}  // namespace QNTest
