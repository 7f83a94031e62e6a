// The recording output stream fed directly with ffmpeg-made samples: where segments end, the
// files and rows they leave (checked with ffprobe, ffmpeg and sqlite3), the hand-offs, bad camera
// times and G.726 audio stored as µ-law.
#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;

namespace {

// Pictures 0.1 s apart (a key frame every 2.5 s), 100 of them, with one change at picture 50
// (itself a key frame); each case says where its segments start.
TEST_F(SegmentOutputTest, SegmentsEndWhereTheRulesSay) {
    struct Case {
        const char* name;
        SegmentRules rules;
        double jumpAt50;  // added to the times from picture 50 on
        bool otherType;   // pictures from 50 on come under other parameter sets
        std::vector<double> starts;
        bool noLaterKeys = false;  // only the first picture is a key frame
    };
    SegmentRules roll{3.0, 100.0, 1u << 30, 10.0, 1.0};
    SegmentRules cap{100.0, 4.0, 1u << 30, 10.0, 1.0};
    SegmentRules plain{100.0, 100.0, 1u << 30, 2.0, 1.0};
    const Case cases[] = {
        {"roll at the first key frame after the roll length", roll, 0, false, {0, 5.0}},
        {"hard cap, then the next key frame", cap, 0, false, {0, 5.0}},
        {"a gap longer than the gap rule", plain, 2.5, false, {0, 7.5}},
        {"a step back over a second", plain, -3.0, false, {0, 2.0}},
        {"a time that jumps by hours", plain, 7200.0, false, {0, 7205.0}},
        {"a new parameter set", plain, 0, true, {0, 5.0}},
        {"no key frame after the cap: nothing more opens",
         SegmentRules{100.0, 2.0, 1u << 30, 10.0, 1.0},
         0,
         false,
         {0},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double base = kBase + 100000.0 * static_cast<double>(&c - cases);
        {
            auto out = makeStream(c.rules);
            const QtTest::H264Stream& first = stream();
            const QtTest::H264Stream& second = c.otherType ? stream(true) : first;
            feedPictures(
                *out, first, 0, 50, [&](int k) { return base + 0.1 * k; }, false, c.noLaterKeys);
            feedPictures(
                *out, second, 50, 100, [&](int k) { return base + c.jumpAt50 + 0.1 * k; }, false,
                c.noLaterKeys);
            out->closeFile();
            drain();
        }
        std::vector<DB::FileRecord> files;
        EXPECT_EQ(DB::RecFileDB::listFiles(kChannel, absoluteTimeToFiletime(base - 1),
                                           absoluteTimeToFiletime(base + 9000), 0, files),
                  0);
        ASSERT_EQ(files.size(), c.starts.size());
        for (size_t i = 0; i < files.size(); ++i) EXPECT_NEAR(startOf(files[i]) - base, c.starts[i], 1e-3);
        checkFiles(files, 0.1);
        checkTexts(files);
        if (c.rules.maxSeconds < 100) {
            for (const auto& f : files)
                EXPECT_LE(static_cast<double>(f.end - f.start) / kTicksPerSecond, 4.2);
        }
    }
}

// Rolled files lie back to back; the byte cap ends files before they outgrow it.
TEST_F(SegmentOutputTest, RolledFilesAreBackToBackAndBytesCapped) {
    const QtTest::H264Stream& s = stream();
    size_t total = 0;
    for (const auto& unit : s.units) total += unit.size();
    {
        auto out = makeStream(SegmentRules{1.0, 100.0, 1u << 30, 10.0, 1.0});
        feedPictures(*out, s, 0, 100, [](int k) { return kBase + 0.04 * k; });
    }  // destruction writes the pending segment
    {
        auto out = makeStream(SegmentRules{100.0, 100.0, total / 3, 10.0, 1.0});
        feedPictures(*out, s, 0, 100, [](int k) { return kBase + 1000 + 0.04 * k; });
    }
    drain();
    std::vector<DB::FileRecord> rolled, capped;
    for (const DB::FileRecord& f : rows())
        (f.start < absoluteTimeToFiletime(kBase + 500) ? rolled : capped).push_back(f);
    ASSERT_EQ(rolled.size(), 4u);
    for (size_t i = 1; i < rolled.size(); ++i) EXPECT_EQ(rolled[i].start, rolled[i - 1].end);
    ASSERT_GE(capped.size(), 2u);
    for (const auto& f : capped) EXPECT_LE(static_cast<size_t>(f.size), total / 3 + 4096);
    checkFiles(rolled, 0.04);
    checkTexts(rolled);
    checkFiles(capped, 0.04);
    checkTexts(capped);
}

// checkTimeout closes on sample times only; unset and NaN times are dropped; audio alone opens
// nothing and never holds a segment past its cap.
TEST_F(SegmentOutputTest, TimeoutBadTimesAndAudioOnly) {
    SegmentRules rules{100.0, 3.0, 1u << 30, 2.0, 1.0};
    auto out = makeStream(rules);
    std::vector<uint8_t> block(160, 0xFF);
    AutoVideoSample audio = createAudioSample(block.data(), block.size());
    audio->setTime(kBase);
    EXPECT_EQ(out->addSample(audio, false), 0);
    EXPECT_FALSE(out->isSegmentOpen());
    const QtTest::H264Stream& s = stream();
    for (double bad : {-1.0, std::nan("")}) {
        AutoVideoSample unit = createH264Sample(s.units[0].data(), s.units[0].size(), s.mediaType);
        unit->setTime(bad);
        EXPECT_EQ(out->addSample(unit, false), QuickTimeFileOutputStream::kBadTime);
    }
    feedPictures(*out, s, 0, 10, [](int k) { return kBase + 0.04 * k; });
    EXPECT_TRUE(out->isSegmentOpen());
    out->checkTimeout(kBase + 2.0);
    EXPECT_TRUE(out->isSegmentOpen());
    out->checkTimeout(kBase + 2.5);
    EXPECT_FALSE(out->isSegmentOpen());
    feedPictures(*out, s, 25, 30, [](int k) { return kBase + 10 + 0.04 * k; });
    ASSERT_TRUE(out->isSegmentOpen());
    for (int i = 0; i < 40; ++i) {  // audio only, 4 s: the 3 s cap ends the segment
        AutoVideoSample a = createAudioSample(block.data(), block.size());
        a->setTime(kBase + 11.2 + 0.1 * i);
        out->addSample(a, false);
    }
    EXPECT_FALSE(out->isSegmentOpen());
    drain();
    std::vector<DB::FileRecord> files = rows();
    ASSERT_EQ(files.size(), 2u);
    checkFiles(files, 0.04);
    checkTexts(files);
}

// A camera stopped for a while sends its backlog: the sound of the whole stall at once, then the
// pictures over seconds, under their own times, beside the live sound that follows. Each track is
// judged by its own times: the backlog stays in the segment it belongs to.
TEST_F(SegmentOutputTest, SoundAheadOfItsPicturesKeepsTheRun) {
    const QtTest::H264Stream& s = stream();
    const std::vector<uint8_t> block(1024, 0x7F);  // 0.128 s of mu-law
    const auto sound = [&](double t) {
        AutoVideoSample a = createAudioSample(block.data(), block.size());
        a->setTime(t);
        return a;
    };
    {
        auto out = makeStream(SegmentRules{600.0, 1200.0, 1u << 30, 10.0, 1.0});
        double soundTime = kBase;
        const auto soundUpTo = [&](double t) {
            for (; soundTime + 0.128 <= t; soundTime += 0.128) out->addSample(sound(soundTime), false);
        };
        // 2 s of pictures with their sound; then the stall's 15 s of sound at once.
        for (size_t u = 0; u < s.units.size(); ++u) {
            const int k = s.pictureOfUnit[u];
            if (k >= 50) break;
            AutoVideoSample unit = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
            unit->setTime(kBase + 0.04 * k);
            out->addSample(unit, false);
            soundUpTo(kBase + 0.04 * k);
        }
        soundUpTo(kBase + 17.0);
        // The pictures of the stall (shown here by the next 50), with the live sound between them.
        for (size_t u = 0; u < s.units.size(); ++u) {
            const int k = s.pictureOfUnit[u];
            if (k < 50) continue;
            AutoVideoSample unit = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
            unit->setTime(kBase + 0.04 * k);
            out->addSample(unit, false);
            soundUpTo(kBase + 17.0 + 0.04 * (k - 50));
        }
        out->closeFile();
        drain();
    }
    const std::vector<DB::FileRecord> files = rows();
    ASSERT_EQ(files.size(), 1u);
    checkFiles(files, 0.04);
    int pictures = 0;
    for (const QtTest::ProbePacket& packet : QtTest::probe(files[0].path).packets)
        pictures += packet.stream == 0;
    EXPECT_EQ(pictures, 100);
}

// A segment whose folder cannot be flushed after the rename is not committed nor handed on: its
// row stays marked and its index stays, for the start-up recovery.
TEST_F(SegmentOutputTest, SegmentWhoseFolderCannotBeFlushedWaitsForTheRecovery) {
    QuickTime::SegmentFileTestHooks hooks;
    hooks.folderSync = [](const std::string&) { return EIO; };
    QuickTime::setSegmentFileTestHooks(hooks);
    {
        auto out = makeStream(SegmentRules{100.0, 100.0, 1u << 30, 2.0, 1.0}, 3, 3);
        feedPictures(*out, stream(), 0, 30, [](int k) { return kBase + 0.04 * k; });
        out->closeFile();
        drain();
    }
    QuickTime::setSegmentFileTestHooks({});
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(QNTest::sqlite(dir_.path() / "qnnvr.db", "select FLAGS from FILES"), "2");
    const std::string path = Storage::recordingFilePath((dir_.path() / "loc").string(), kChannel,
                                                        QuickTime::segmentStartTicks(kBase));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(QuickTime::segmentIndexPath(path)));
    EXPECT_TRUE(uploads_->items().empty());
    EXPECT_TRUE(cloud_->items().empty());
}

// Modes 0 to 3 of both uploads against event-marked and unmarked files.
TEST_F(SegmentOutputTest, HandOffTable) {
    const QtTest::H264Stream& s = stream();
    int segment = 0;
    for (int mode = 0; mode <= 3; ++mode) {
        for (bool event : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " event " << event);
            auto ftp = std::make_shared<RecordingUploadLog>();
            auto cloud = std::make_shared<RecordingUploadLog>();
            context_.ftp = ftp;
            context_.cloud = cloud;
            const double base = kBase + 100.0 * segment++;
            {
                auto out = makeStream(SegmentRules(), mode, mode);
                feedPictures(
                    *out, s, 0, 12, [&](int k) { return base + 0.04 * k; }, event);
            }
            drain();
            const bool taken = mode == 3 || (mode == 2 && event) || (mode == 1 && !event);
            ASSERT_EQ(ftp->items().size(), taken ? 1u : 0u);
            ASSERT_EQ(cloud->items().size(), taken ? 1u : 0u);
            if (!taken) continue;
            const RecordingUploadItem item = ftp->items()[0];
            EXPECT_EQ(item.camera, kChannel);
            EXPECT_TRUE(fs::exists(item.path));
            EXPECT_EQ(item.startTicks, QuickTime::segmentStartTicks(base));
            EXPECT_EQ(QNTest::sqlite(dir_.path() / "qnnvr.db", "select FLAGS & 1 from FILES where START=" +
                                                                   std::to_string(item.startTicks)),
                      event ? "1" : "0");
        }
    }
    EXPECT_TRUE(transcoder_->paths().empty());  // half-second files are never transcoded
}

TEST(SegmentHandOffRule, TranscodesLongFastFilesOnly) {
    struct Case {
        double seconds;
        double bitRate;
        bool transcoded;
    };
    for (const Case& c : {Case{2.0, 500000, true}, Case{0.5, 500000, false}, Case{1.0, 900000, false},
                          Case{2.0, 340000, false}, Case{120.0, 2e6, true}}) {
        const uint64_t start = 1000 * kTicksPerSecond;
        const uint64_t end = start + static_cast<uint64_t>(c.seconds * kTicksPerSecond);
        EXPECT_EQ(needsTranscoding(static_cast<uint64_t>(c.seconds * c.bitRate / 8), start, end),
                  c.transcoded)
            << c.seconds << " s at " << c.bitRate;
    }
}

// A 2 s file above 500 kbit/s goes to the cloud through the transcoding queue.
TEST_F(SegmentOutputTest, FastCloudFileIsTranscoded) {
    QtTest::H264Stream s = makeStream264("fast", 50, "qp=4");
    {
        auto out = makeStream(SegmentRules(), 0, 3);
        feedPictures(*out, s, 0, 50, [](int k) { return kBase + 0.04 * k; });
    }
    drain();
    std::vector<DB::FileRecord> files = rows();
    ASSERT_EQ(files.size(), 1u);
    const double seconds = static_cast<double>(files[0].end - files[0].start) / kTicksPerSecond;
    ASSERT_GT(files[0].size * 8 / seconds, 500000) << "the test stream is too slow";
    ASSERT_EQ(transcoder_->paths().size(), 1u);
    EXPECT_EQ(transcoder_->paths()[0], files[0].path);
    ASSERT_EQ(cloud_->items().size(), 1u);
}

}  // namespace

namespace {

std::vector<int16_t> readPcm(const fs::path& path) {
    const std::vector<uint8_t> bytes = QNTest::readBytes(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));  // s16le
    return pcm;
}

// G.726 cameras are stored as µ-law: ffmpeg decodes our file to the PCM that it decodes from the
// camera's own G.726 bytes, within µ-law's quantisation.
TEST_F(SegmentOutputTest, G726AudioIsStoredAsMulaw) {
    struct Case {
        int audioCodec;
        const char* rate;
        int codeSize;
    };
    const QtTest::H264Stream& video = stream();
    for (const Case& c : {Case{1, "32k", 4}, Case{2, "24k", 3}}) {
        SCOPED_TRACE(c.rate);
        const fs::path g726 = dir_.path() / (std::string("in") + c.rate + ".g726");
        const fs::path reference = dir_.path() / (std::string("ref") + c.rate + ".pcm");
        ASSERT_EQ(QNTest::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=8000", "-t", "4", "-c:a", "g726",
                                      "-b:a", c.rate, "-f", "g726", g726.string()})
                      .exitCode,
                  0);
        ASSERT_EQ(QNTest::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "g726", "-code_size",
                                      std::to_string(c.codeSize), "-sample_rate", "8000", "-i", g726.string(),
                                      "-f", "s16le", reference.string()})
                      .exitCode,
                  0);
        const std::vector<uint8_t> bytes = QNTest::readBytes(g726);
        const size_t block = static_cast<size_t>(c.codeSize) * 40;  // 40 ms
        const double base = kBase + 1000.0 * c.audioCodec;
        {
            auto out = makeStream(SegmentRules(), 0, 0, c.audioCodec);
            size_t offset = 0;
            for (size_t u = 0; u < video.units.size(); ++u) {
                const int k = video.pictureOfUnit[u];
                AutoVideoSample unit =
                    createH264Sample(video.units[u].data(), video.units[u].size(), video.mediaType);
                unit->setTime(base + 0.04 * k);
                out->addSample(unit, false);
                if (u + 1 < video.units.size() && video.pictureOfUnit[u + 1] == k) continue;
                ASSERT_LE(offset + block, bytes.size());
                AutoVideoSample audio = createAudioSample(bytes.data() + offset, block);
                audio->setTime(base + 0.04 * k);
                offset += block;
                out->addSample(audio, false);
            }
        }
        drain();
        std::vector<DB::FileRecord> files;
        ASSERT_EQ(DB::RecFileDB::listFiles(kChannel, absoluteTimeToFiletime(base - 1),
                                           absoluteTimeToFiletime(base + 100), 0, files),
                  0);
        ASSERT_EQ(files.size(), 1u);
        QtTest::Probe p = QtTest::probe(files[0].path);
        ASSERT_EQ(p.streams.size() >= 2, true);
        EXPECT_EQ(p.streams[1].codec, "pcm_mulaw");
        const fs::path decoded = dir_.path() / (std::string("out") + c.rate + ".pcm");
        ASSERT_EQ(QNTest::runCommand({"ffmpeg", "-v", "error", "-y", "-i", files[0].path, "-map", "0:a:0",
                                      "-f", "s16le", decoded.string()})
                      .exitCode,
                  0);
        const std::vector<int16_t> want = readPcm(reference), got = readPcm(decoded);
        const size_t fed = static_cast<size_t>(video.pictures) * 320;  // 40 ms at 8000 Hz per picture
        ASSERT_NEAR(static_cast<double>(got.size()), static_cast<double>(fed), 320.0);
        size_t off = 0;
        for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
            const int d = std::abs(got[i] - want[i]);
            if (d > 8 + std::abs(want[i]) / 16) ++off;
        }
        EXPECT_EQ(off, 0u);
    }
}

}  // namespace
