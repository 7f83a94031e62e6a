// libavcodec and libavformat come into the process at the first call for them, not at start-up,
// and their tables give working functions.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Codecs/Ffmpeg/FfmpegLibraries.h"

namespace {

bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

TEST(FfmpegLibraries, LoadOnFirstUseFromAnyThreadAndWork) {
    ASSERT_FALSE(mapped("libavcodec.so")) << "linked at start-up";
    ASSERT_FALSE(mapped("libavformat.so")) << "linked at start-up";

    std::vector<const QNLib::Codecs::Ffmpeg::AvCodec*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = QNLib::Codecs::Ffmpeg::avcodec(); });
    for (auto& t : threads) t.join();
    const QNLib::Codecs::Ffmpeg::AvCodec* av = seen[0];
    ASSERT_NE(av, nullptr);
    for (const auto* s : seen) EXPECT_EQ(s, av);
    EXPECT_TRUE(mapped("libavcodec.so"));

    const AVCodec* h264 = av->findDecoder(AV_CODEC_ID_H264);
    ASSERT_NE(h264, nullptr);
    AVCodecContext* ctx = av->allocContext(h264);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(av->open(ctx, h264, nullptr), 0);
    AVPacket* packet = av->packetAlloc();
    ASSERT_NE(packet, nullptr);
    ASSERT_EQ(av->newPacket(packet, 16), 0);
    av->packetUnref(packet);
    av->packetFree(&packet);
    av->freeContext(&ctx);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(av->findDecoderByName("g726le"), nullptr);

    const QNLib::Codecs::Ffmpeg::AvFormat* format = QNLib::Codecs::Ffmpeg::avformat();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(QNLib::Codecs::Ffmpeg::avformat(), format);
    AVFormatContext* fc = format->allocContext();
    ASSERT_NE(fc, nullptr);
    // A file that is not there: the call runs and fails, and frees the context.
    EXPECT_LT(format->openInput(&fc, "/nonexistent/input.h264", nullptr, nullptr), 0);
    EXPECT_EQ(fc, nullptr);
}

}  // namespace
