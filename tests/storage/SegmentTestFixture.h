// The fixture of the recording output and reader tests: a database and one location in a
// temporary folder, the output stream's context with stub sinks, ffmpeg-made H.264 streams, and
// the checks of finished files with ffprobe, ffmpeg and sqlite3.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <filesystem>

#include "QNLib/Codecs/Video/AudioSample.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "QNLib/Recorder/OutputStreams/RecordingSubtitles.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/FileSystem.h"
#include "QNLib/Util/QNTime.h"
#include "tests/storage/QtTestMedia.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace SegmentTest {

using namespace QNLib;
using namespace QNLib::Network::OutputStreams;
namespace fs = std::filesystem;

inline constexpr int kChannel = 7;
inline constexpr double kBase = 800000000.0;  // 2026, seconds since 2001

// One folder as the only location, entered in PATHS like the recorder's.
class TestLocations : public IRecordingLocations {
public:
    explicit TestLocations(std::string folder) : folder_(std::move(folder)) {
        EXPECT_EQ(DB::DBLocation::insertPath(folder_, key_), 0);
        EXPECT_EQ(DB::DBLocation::setLocationEnabled(key_, true), 0);
    }
    int nextLocation(int& pathKey, std::string& folder) override {
        if (!available) return -3;
        pathKey = key_;
        folder = folder_;
        return 0;
    }
    int makeRecordingFolder(int pathKey, int channel, uint64_t startTicks, std::string& folder) override {
        folder = Storage::recordingFolder(folder_, channel, startTicks);
        return pathKey == key_ && !Util::FileSystem::createDirectories(folder) ? 0 : -21;
    }
    void cleanupNow(int) override { ++cleanups; }

    bool available = true;
    int cleanups = 0;

private:
    std::string folder_;
    int key_ = 0;
};

// The output stream's context over one folder as its only location, without hand-offs.
inline RecordingContext plainContext(const std::shared_ptr<boost::asio::io_context>& loop,
                                     const std::string& folder) {
    RecordingContext context;
    context.loop = loop;
    context.locations = std::make_shared<TestLocations>(folder);
    context.writers = std::make_shared<SegmentWriterPool>();
    return context;
}

// Every unit of the stream, picture k at t0 + 0.04 k; with audio, a 160-byte block 0.02 s after
// each picture.
inline void feedStream(QuickTimeFileOutputStream& out, const QtTest::H264Stream& s, double t0, bool audio) {
    static const std::vector<uint8_t> block(160, 0x7F);
    for (size_t u = 0; u < s.units.size(); ++u) {
        const int k = s.pictureOfUnit[u];
        const double t = t0 + 0.04 * k;
        AutoVideoSample unit = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
        unit->setTime(t);
        out.addSample(unit, false);
        if (!audio || (u + 1 < s.units.size() && s.pictureOfUnit[u + 1] == k)) continue;
        AutoVideoSample sound = createAudioSample(block.data(), block.size());
        sound->setTime(t + 0.02);
        out.addSample(sound, false);
    }
}

// Runs the writes and the commits they post, until nothing is left to do.
inline void drainWrites(const RecordingContext& context) {
    for (int round = 0; round < 20; ++round) {
        context.writers->flush();
        context.loop->restart();
        if (context.loop->poll() == 0) return;
    }
    ADD_FAILURE() << "the close results kept coming";
}

class SegmentOutputTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DB::Database::create((dir_.path() / "qnnvr.db").string()), 0);
        locations_ = std::make_shared<TestLocations>((dir_.path() / "loc").string());
        context_.loop = loop_;
        context_.locations = locations_;
        context_.writers = std::make_shared<SegmentWriterPool>();
        context_.ftp = uploads_;
        context_.cloud = cloud_;
        context_.transcoder = transcoder_;
    }
    void TearDown() override { DB::Database::close(); }

    std::unique_ptr<QuickTimeFileOutputStream> makeStream(const SegmentRules& rules, int ftp = 0,
                                                          int cloud = 0, int audioCodec = 0) {
        return QuickTimeFileOutputStream::create(kChannel, ftp, cloud, audioCodec, context_, rules);
    }

    // Runs the writes and the commits they post, until nothing is left to do.
    void drain() { drainWrites(context_); }

    // other: the same pictures under other parameter sets (one reference frame).
    const QtTest::H264Stream& stream(bool other = false) {
        QtTest::H264Stream& slot = other ? other_ : main_;
        if (slot.units.empty()) slot = makeStream264(other ? "other" : "main", 100, other ? "ref=1" : "");
        return slot;
    }
    QtTest::H264Stream makeStream264(const std::string& name, int pictures, const std::string& params) {
        fs::create_directories(dir_.path() / name);
        return QtTest::makeH264(dir_.path() / name, pictures, params);
    }

    // Feeds pictures [from, to) of the stream with picture k at time(k).
    template <class TimeOf>
    void feedPictures(QuickTimeFileOutputStream& out, const QtTest::H264Stream& s, int from, int to,
                      TimeOf timeOf, bool event = false, bool noLaterKeyFrames = false) {
        for (size_t u = 0; u < s.units.size(); ++u) {
            const int k = s.pictureOfUnit[u];
            if (k < from || k >= to) continue;
            if (noLaterKeyFrames && k > 0 && k % 25 == 0) continue;  // a camera that sends no key frame
            AutoVideoSample sample = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
            sample->setTime(timeOf(k));
            out.addSample(sample, event);
        }
    }

    std::vector<DB::FileRecord> rows() {
        std::vector<DB::FileRecord> out;
        EXPECT_EQ(DB::RecFileDB::listFiles(kChannel, 0, UINT64_MAX, 0, out), 0);
        return out;
    }

    // Every file: one row, SIZE its size, the name made of START, ffprobe's first packet a key
    // frame and its length END - START within a picture, decoded by ffmpeg without a message.
    void checkFiles(const std::vector<DB::FileRecord>& files, double picture) {
        for (const DB::FileRecord& row : files) {
            SCOPED_TRACE(row.path);
            ASSERT_TRUE(fs::exists(row.path));
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(row.path)), row.size);
            EXPECT_EQ(fs::path(row.path).filename().string(), Storage::recordingFileName(row.start));
            EXPECT_EQ(QNTest::sqlite(dir_.path() / "qnnvr.db",
                                     "select count(*) from FILES where START=" + std::to_string(row.start)),
                      "1");
            QtTest::Probe p = QtTest::probe(row.path);
            ASSERT_EQ(p.exitCode, 0);
            ASSERT_FALSE(p.packets.empty());
            EXPECT_TRUE(p.packets.front().key);
            double last = 0;
            for (const auto& packet : p.packets)
                if (packet.stream == 0) last = std::max(last, packet.dtsTime);
            const double seconds = static_cast<double>(row.end - row.start) / kTicksPerSecond;
            EXPECT_NEAR(last + picture, seconds, picture * 1.01);
            int status = -1;
            std::string errors = QtTest::decodeErrors(row.path, &status);
            EXPECT_EQ(errors, "");
            EXPECT_EQ(status, 0);
        }
    }

    // Every file has a mov_text track whose first text is the local time of its first picture.
    void checkTexts(const std::vector<DB::FileRecord>& files) {
        for (const DB::FileRecord& row : files) {
            SCOPED_TRACE(row.path);
            const QtTest::Probe p = QtTest::probe(row.path);
            bool found = false;
            for (const QtTest::ProbeStream& s : p.streams)
                if (s.type == "subtitle") found = found || s.codec == "mov_text";
            EXPECT_TRUE(found);
            const std::string srt = QtTest::subtitlesAsSrt(row.path);
            EXPECT_NE(srt.find(Network::OutputStreams::recordingSubtitleText(startOf(row)) + "\n"),
                      std::string::npos)
                << srt;
        }
    }

    static double startOf(const DB::FileRecord& row) { return filetimeToAbsoluteTime(row.start); }

    QNTest::TempDir dir_;
    std::shared_ptr<boost::asio::io_context> loop_ = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<TestLocations> locations_;
    std::shared_ptr<RecordingUploadLog> uploads_ = std::make_shared<RecordingUploadLog>();
    std::shared_ptr<RecordingUploadLog> cloud_ = std::make_shared<RecordingUploadLog>();
    std::shared_ptr<PassThroughTranscodeQueue> transcoder_ = std::make_shared<PassThroughTranscodeQueue>();
    RecordingContext context_;
    QtTest::H264Stream main_, other_;
};

}  // namespace SegmentTest
