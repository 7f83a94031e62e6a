// Segments of pictures made of several slices and of pictures sent in decoding order: a segment
// opens only at the first slice of a key frame, and B-frames keep their presentation times.
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;

namespace {

bool isVcl(const QtTest::Bytes& unit) {
    const int type = unit[0] & 0x1F;
    return type >= 1 && type <= 5;
}

// libavformat's first packet may begin inside a picture: here the stream begins at the second
// slice of its first key frame. The file opens at the next key frame, and decodes clean.
TEST_F(SegmentOutputTest, ASegmentOpensOnlyAtTheFirstSliceOfAKeyFrame) {
    const QtTest::H264Stream s = makeStream264("slices", 50, "slices=4");
    size_t from = 0;
    while (from < s.units.size() && !isVcl(s.units[from])) ++from;
    ++from;  // past the first slice
    {
        auto out = makeStream(SegmentRules{100.0, 100.0, 1u << 30, 10.0, 1.0});
        for (size_t u = from; u < s.units.size(); ++u) {
            AutoVideoSample sample = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
            sample->setTime(kBase + 0.04 * s.pictureOfUnit[u]);
            out->addSample(sample, false);
        }
        out->closeFile();
        drain();
    }
    const std::vector<DB::FileRecord> files = rows();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NEAR(startOf(files[0]) - kBase, 0.04 * 25, 1e-3);
    checkFiles(files, 0.04);
    size_t frames = 0;
    for (const QtTest::ProbePacket& p : QtTest::probe(files[0].path).packets) frames += p.stream == 0;
    EXPECT_EQ(frames, 25u);
}

}  // namespace
