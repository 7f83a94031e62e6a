// ffmpeg encodes one short H.264 clip into an MP4 file (avcC set-up data) and a raw Annex B
// stream; libavformat hands over both containers' extradata, which must give equal media types
// carrying the stream's own SPS and PPS.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <string>
#include <vector>

#include "QNLib/Container/QNMediaType.h"
#include "tests/support/TestSupport.h"

using QNLib::MediaType;
using QNLib::MediaTypePtr;
using Bytes = std::vector<uint8_t>;

namespace {

struct CloseInput {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

struct Extradata {
    Bytes bytes;
    int width = 0;
    int height = 0;
};

// The set-up data of the file's video stream as the demuxer delivers it.
bool readExtradata(const std::filesystem::path& path, Extradata& out) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, CloseInput> ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return false;
    const int index = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    const AVCodecParameters* par = ctx->streams[index]->codecpar;
    out.bytes.assign(par->extradata, par->extradata + par->extradata_size);
    out.width = par->width;
    out.height = par->height;
    return true;
}

// The first NAL unit of the given type in an Annex B stream, without its start code.
Bytes firstNal(const Bytes& stream, int type) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        if ((stream[starts[k]] & 0x1f) != type) continue;
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) --end;
        return Bytes(stream.begin() + starts[k], stream.begin() + end);
    }
    return {};
}

}  // namespace

TEST(MediaTypeFfmpegTest, MovieAndRawStreamGiveTheSameMediaType) {
    QNTest::TempDir dir;
    const auto mp4 = dir.path() / "clip.mp4";
    const auto h264 = dir.path() / "clip.h264";
    const std::string encode =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 10 -c:v libx264 -pix_fmt "
        "yuv420p ";
    ASSERT_EQ(std::system((encode + mp4.string()).c_str()), 0);
    ASSERT_EQ(std::system((encode + "-f h264 " + h264.string()).c_str()), 0);

    Extradata fromMp4;
    Extradata fromRaw;
    ASSERT_TRUE(readExtradata(mp4, fromMp4));
    ASSERT_TRUE(readExtradata(h264, fromRaw));
    ASSERT_FALSE(fromMp4.bytes.empty());
    ASSERT_EQ(fromMp4.bytes[0], 1) << "an MP4 file carries an AVC decoder configuration record";
    ASSERT_EQ(fromRaw.bytes[0], 0) << "a raw stream carries Annex B set-up data";

    const MediaTypePtr a = MediaType::fromH264Extradata(fromMp4.bytes.data(), fromMp4.bytes.size(),
                                                        fromMp4.width, fromMp4.height);
    const MediaTypePtr b = MediaType::fromH264Extradata(fromRaw.bytes.data(), fromRaw.bytes.size(),
                                                        fromRaw.width, fromRaw.height);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_TRUE(MediaType::isEqual(a, b));
    EXPECT_EQ(a->getWidth(), 320);
    EXPECT_EQ(a->getHeight(), 240);

    const Bytes stream = QNTest::readBytes(h264);
    EXPECT_EQ(b->getH264()->sprop1, firstNal(stream, 7));
    EXPECT_EQ(b->getH264()->sprop2, firstNal(stream, 8));
    // The record repeats the profile, compatibility and level bytes of its SPS.
    EXPECT_EQ(a->getH264()->getProfileLevelId(), Bytes(fromMp4.bytes.begin() + 1, fromMp4.bytes.begin() + 4));
}
