// Camera audio: our PCM against ffmpeg's decoding of the same ffmpeg-made files, sample by sample,
// with the input cut into blocks of several sizes; the decode chain, the WAV output read back by
// ffprobe, and blocks the decoders must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Audio/AudioRenderChain.h"
#include "QNLib/Codecs/Audio/G711Decoder.h"
#include "QNLib/Codecs/Audio/WavFileAudioOutput.h"
#include "QNLib/Codecs/Video/AudioSample.h"
#include "tests/media/MediaTools.h"
#include "tests/support/TestSupport.h"

using namespace QNLib::Codecs::Audio;
using Bytes = std::vector<uint8_t>;

namespace {

// Collects what the chain writes.
class CollectingOutput : public IAudioOutput {
public:
    int open(int sampleRate, int channels) override {
        ++opens;
        rate = sampleRate;
        channelCount = channels;
        return 0;
    }
    int write(const int16_t* samples, size_t count) override {
        pcm.insert(pcm.end(), samples, samples + count);
        return 0;
    }
    int close() override {
        ++closes;
        return 0;
    }

    int opens = 0;
    int closes = 0;
    int rate = 0;
    int channelCount = 0;
    std::vector<int16_t> pcm;
};

std::vector<int16_t> toSamples(const Bytes& s16le) {
    std::vector<int16_t> pcm(s16le.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(s16le[2 * i] | (s16le[2 * i + 1] << 8));
    return pcm;
}

struct CodecCase {
    const char* name;
    int audioCodec;
    G726Packing packing;
    const char* encode;  // ffmpeg's output options for the camera's bytes
    const char* decode;  // ffmpeg's input options to read them back
};

class AudioAgainstFfmpeg : public testing::TestWithParam<CodecCase> {};

// Two tones and a pause over 3 s at 8000 Hz mono (the G.726 encoders take no other rate).
TEST_P(AudioAgainstFfmpeg, SameSamplesWhateverTheBlockSize) {
    const CodecCase& c = GetParam();
    QNTest::TempDir dir;
    const auto coded = dir.path() / "audio.bin";
    const auto reference = dir.path() / "reference.raw";
    ASSERT_TRUE(QNTest::runCommand(
        "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:beep_factor=3:duration=3' -af 'volume=0.8' "
        "-ar 8000 -ac 1 " +
        std::string(c.encode) + " " + coded.string()));
    ASSERT_TRUE(QNTest::runCommand("ffmpeg -v error -y " + std::string(c.decode) + " -i " + coded.string() +
                                   " -f s16le -c:a pcm_s16le " + reference.string()));
    const Bytes bytes = QNTest::readBytes(coded);
    const std::vector<int16_t> expected = toSamples(QNTest::readBytes(reference));
    ASSERT_GT(expected.size(), 20000u);

    for (size_t block : {size_t{1}, size_t{7}, size_t{160}}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        auto output = std::make_shared<CollectingOutput>();
        AudioRenderChain chain(c.audioCodec, output, c.packing);
        ASSERT_TRUE(chain.hasDecoder());
        for (size_t at = 0; at < bytes.size(); at += block) {
            const auto sample =
                QNLib::createAudioSample(bytes.data() + at, std::min(block, bytes.size() - at));
            ASSERT_EQ(chain.onSample(sample), 0) << "at byte " << at;
        }
        EXPECT_EQ(chain.close(), 0);
        EXPECT_EQ(output->opens, 1);
        EXPECT_EQ(output->closes, 1);
        EXPECT_EQ(output->rate, 8000);
        EXPECT_EQ(output->channelCount, 1);
        ASSERT_EQ(output->pcm.size(), expected.size());
        const auto mismatch = std::mismatch(output->pcm.begin(), output->pcm.end(), expected.begin());
        EXPECT_TRUE(mismatch.first == output->pcm.end())
            << "first difference at sample " << (mismatch.first - output->pcm.begin());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioAgainstFfmpeg,
    testing::Values(CodecCase{"G711", kAudioCodecG711, G726Packing::BigEndian, "-c:a pcm_mulaw -f mulaw",
                              "-f mulaw -ar 8000 -ac 1"},
                    CodecCase{"G726At32k", kAudioCodecG726_32k, G726Packing::BigEndian,
                              "-c:a g726 -b:a 32k -f g726", "-f g726 -code_size 4 -sample_rate 8000"},
                    CodecCase{"G726At24k", kAudioCodecG726_24k, G726Packing::BigEndian,
                              "-c:a g726 -b:a 24k -f g726", "-f g726 -code_size 3 -sample_rate 8000"},
                    CodecCase{"G726LeAt32k", kAudioCodecG726_32k, G726Packing::LittleEndian,
                              "-c:a g726le -b:a 32k -f g726le", "-f g726le -code_size 4 -sample_rate 8000"},
                    CodecCase{"G726LeAt24k", kAudioCodecG726_24k, G726Packing::LittleEndian,
                              "-c:a g726le -b:a 24k -f g726le", "-f g726le -code_size 3 -sample_rate 8000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioDecoders, MuLawCompandingPoints) {
    // Silence, the smallest steps and the extremes of ITU-T G.711's mu-law.
    const struct {
        uint8_t code;
        int16_t linear;
    } cases[] = {{0xFF, 0}, {0x7F, 0}, {0xFE, 8}, {0x7E, -8}, {0xF0, 120}, {0x80, 32124}, {0x00, -32124}};
    for (const auto& c : cases) EXPECT_EQ(muLawToLinear(c.code), c.linear) << int(c.code);
}

// A block too short for one group of codewords waits for the next; empty blocks are refused.
TEST(AudioDecoders, ShortAndEmptyBlocks) {
    const Bytes three{0x12, 0x34, 0x56};
    auto g726 = createAudioDecoder(kAudioCodecG726_24k);
    ASSERT_TRUE(g726);
    std::vector<int16_t> pcm;
    EXPECT_EQ(g726->decode(three.data(), 1, pcm), 0);
    EXPECT_TRUE(pcm.empty());
    EXPECT_EQ(g726->decode(three.data() + 1, 1, pcm), 0);
    EXPECT_TRUE(pcm.empty());
    EXPECT_EQ(g726->decode(three.data() + 2, 1, pcm), 0);
    EXPECT_EQ(pcm.size(), 8u);  // 24 bits of 3-bit codewords
    EXPECT_EQ(g726->decode(three.data(), 0, pcm), kAudioNoData);
    EXPECT_EQ(g726->decode(nullptr, 3, pcm), kAudioNoData);

    for (int codec : {kAudioCodecG711, kAudioCodecG726_32k}) {
        auto decoder = createAudioDecoder(codec);
        ASSERT_TRUE(decoder);
        pcm.clear();
        EXPECT_EQ(decoder->decode(three.data(), 1, pcm), 0) << codec;
        EXPECT_EQ(pcm.size(), codec == kAudioCodecG711 ? 1u : 2u) << codec;
        EXPECT_EQ(decoder->decode(three.data(), 0, pcm), kAudioNoData) << codec;
    }
    G726Decoder noSuchRate(8000, G726Packing::BigEndian);
    EXPECT_EQ(noSuchRate.decode(three.data(), 3, pcm), kAudioUnsupported);
}

// An unknown AudioCodec gives a chain without a decoder that drops every sample; other samples
// than audio are refused.
TEST(AudioRenderChain, DropsWhatItCannotPlay) {
    const Bytes block(160, 0xFF);
    for (int codec : {3, -1, 52}) {
        auto output = std::make_shared<CollectingOutput>();
        AudioRenderChain chain(codec, output);
        EXPECT_FALSE(chain.hasDecoder());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(chain.onSample(QNLib::createAudioSample(block.data(), block.size())), kAudioNoDecoder);
        EXPECT_EQ(output->opens, 0);
    }
    auto output = std::make_shared<CollectingOutput>();
    AudioRenderChain chain(kAudioCodecG711, output);
    EXPECT_EQ(chain.onSample(QNLib::AutoVideoSample()), kAudioNoData);
    EXPECT_EQ(chain.onSample(QNLib::VideoSample::create(QNLib::stJPEG, 8, 8, block)), kAudioUnsupported);
    EXPECT_EQ(chain.onSample(QNLib::createAudioSample(block.data(), 0)), kAudioNoData);
    EXPECT_EQ(chain.onSample(QNLib::createAudioSample(block.data(), 1)), 0);
    EXPECT_EQ(output->pcm.size(), 1u);
    EXPECT_EQ(chain.close(), 0);
    EXPECT_EQ(chain.onSample(QNLib::createAudioSample(block.data(), 1)), kAudioNoDecoder);
}

// The WAV output's file: ffprobe reads its format and length, its RIFF sizes match the file, and
// ffmpeg reads back the samples written. A chain destroyed without close still completes it.
TEST(WavFileAudioOutput, FfprobeReadsTheFile) {
    QNTest::TempDir dir;
    const auto wav = dir.path() / "camera.wav";
    const auto info = dir.path() / "info.txt";
    const auto back = dir.path() / "back.raw";
    std::vector<int16_t> written;
    {
        auto collector = std::make_shared<CollectingOutput>();
        AudioRenderChain collecting(kAudioCodecG711, collector);
        auto file = std::make_shared<WavFileAudioOutput>(wav);
        AudioRenderChain chain(kAudioCodecG711, file);
        Bytes block(1000);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37);
        for (int i = 0; i < 9; ++i) {
            const auto sample = QNLib::createAudioSample(block.data(), block.size() - i);
            ASSERT_EQ(chain.onSample(sample), 0);
            ASSERT_EQ(collecting.onSample(sample), 0);
        }
        written = collector->pcm;
        EXPECT_EQ(file->dataBytes(), written.size() * 2);
    }
    ASSERT_TRUE(QNTest::runCommand(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
        "-of default=noprint_wrappers=1 " +
        wav.string() + " > " + info.string()));
    EXPECT_EQ(QNTest::readText(info), "codec_name=pcm_s16le\nsample_rate=8000\nchannels=1\nduration_ts=" +
                                          std::to_string(written.size()) + "\n");
    const Bytes bytes = QNTest::readBytes(wav);
    ASSERT_EQ(bytes.size(), 44 + written.size() * 2);
    auto le32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    EXPECT_EQ(le32(4), bytes.size() - 8);
    EXPECT_EQ(le32(40), bytes.size() - 44);
    ASSERT_TRUE(QNTest::runCommand("ffmpeg -v error -y -i " + wav.string() + " -f s16le " + back.string()));
    EXPECT_EQ(toSamples(QNTest::readBytes(back)), written);
}

TEST(WavFileAudioOutput, UnwritableFileStopsTheChain) {
    QNTest::TempDir dir;
    auto file = std::make_shared<WavFileAudioOutput>(dir.path() / "no-such-folder" / "camera.wav");
    AudioRenderChain chain(kAudioCodecG711, file);
    const Bytes block(160, 0x55);
    EXPECT_EQ(chain.onSample(QNLib::createAudioSample(block.data(), block.size())), kAudioOutputFailed);
    EXPECT_EQ(chain.onSample(QNLib::createAudioSample(block.data(), block.size())), kAudioNoDecoder);
    EXPECT_EQ(file->write(nullptr, 0), kAudioOutputFailed);
}

}  // namespace
