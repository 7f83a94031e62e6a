// A recorder's segment loop for the kill -9 test: it streams an ffmpeg-made H.264 stream into
// segment after segment through the streaming writer and the marked commit, until it is killed.
// One byte on standard output after every step ('o' opened, 's' sample, 'c' closed, 'm'
// committed) lets the test pick the moment of the kill without sleeping.
//
//   storage_segment_driver DB LOCATION STREAM WIDTH HEIGHT PICTURES_PER_SEGMENT CHANNEL
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/FileSystem.h"
#include "QNLib/Util/QNTime.h"
#include "tests/storage/SegmentStream.h"

using namespace QNLib;

namespace {

// Writes straight to the descriptor, with no stdio buffer in between, so a byte that has been
// reported is already out of the process when the kill comes. A write interrupted by a signal is
// tried again.
void step(char what) {
    while (::write(1, &what, 1) < 0 && errno == EINTR) {
    }
}

int fail(const char* what) {
    std::fprintf(stderr, "segment driver: %s\n", what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) return fail("usage: DB LOCATION STREAM WIDTH HEIGHT PICTURES_PER_SEGMENT CHANNEL");
    const std::string db = argv[1], location = argv[2];
    const QNTest::PictureStream stream =
        QNTest::loadPictureStream(argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    const size_t perSegment = static_cast<size_t>(std::atoi(argv[6]));
    const int channel = std::atoi(argv[7]);
    // atoi gives 0 for text that is not a number, so a bad PICTURES_PER_SEGMENT ends here instead
    // of looping over segments with no pictures.
    if (stream.pictures.empty() || !stream.mediaType || perSegment == 0) return fail("no stream");

    if (DB::Database::create(db) != 0) return fail("cannot open the database");
    int pathKey = 0;
    if (DB::DBLocation::insertPath(location, pathKey) != 0 ||
        DB::DBLocation::setLocationEnabled(pathKey, true) != 0)
        return fail("cannot enter the location");

    // Times go on after the newest recording, so runs never overlap.
    double base = filetimeToAbsoluteTime(nowFiletime());
    std::vector<DB::FileRecord> newest;
    // The later of the clock and the newest row's end wins, which also covers a clock that stands
    // behind the last recording.
    if (DB::RecFileDB::listNewestFiles(channel, 1, newest) == 0 && !newest.empty())
        base = std::max(base, filetimeToAbsoluteTime(newest[0].end));
    base += 1.0;

    QuickTime::SegmentWriterSettings settings;
    settings.syncIntervalSeconds = 0.2;
    QuickTime::SegmentFileWriter writer(settings);
    // Counts on across segments and is never reset, so the times run on: with 25 pictures per
    // segment, the second segment starts at base + 25 * 0.04 = base + 1 s.
    uint64_t picture = 0;
    for (int segment = 0;; ++segment) {
        const bool event = segment % 3 == 0;
        uint64_t start = QuickTime::segmentStartTicks(base + static_cast<double>(picture) * 0.04);
        DB::FileRecord row;
        row.channel = channel;
        row.pathKey = pathKey;
        row.folder = Storage::recordingFolder(location, channel, start);
        row.start = start;
        row.flags = event ? DB::kFileEvent : 0;
        if (Util::FileSystem::createDirectories(row.folder)) return fail("cannot make the day folder");
        int64_t id = 0;
        // The row goes in before the file is opened. A kill from here until commitFile can
        // therefore leave a marked row, whose folder and start give the name the file was opened
        // under.
        if (DB::RecFileDB::insertMarkedFile(row, id) != 0) return fail("cannot insert the row");
        if (writer.open(row.folder + "/" + Storage::recordingFileName(start), start) != 0)
            return fail("cannot open the segment");
        step('o');
        for (size_t k = 0; k < perSegment; ++k, ++picture) {
            // The stream repeats when it runs out: with 50 pictures loaded, picture 120 is number
            // 20 again.
            const QNTest::Picture& units = stream.pictures[picture % stream.pictures.size()];
            for (const QNTest::Bytes& unit : units) {
                AutoVideoSample sample = createH264Sample(unit.data(), unit.size(), stream.mediaType);
                // All units of one picture carry the same time.
                sample->setTime(base + static_cast<double>(picture) * 0.04);
                if (writer.addSample(sample) != 0) return fail("cannot add a sample");
            }
            step('s');
        }
        QuickTime::SegmentSummary summary;
        int rc = writer.close(summary);
        std::string folder = row.folder;
        // Each try moves the start one tick on and derives the folder again, as it depends on the
        // start. If the name is still taken after 16 tries, rc stays nonzero and the segment fails
        // below.
        for (int moves = 0; rc == QuickTime::kSegmentNameTaken && moves < 16; ++moves) {
            ++start;
            folder = Storage::recordingFolder(location, channel, start);
            Util::FileSystem::createDirectories(folder);
            rc = writer.renameTo(folder + "/" + Storage::recordingFileName(start), summary);
        }
        step('c');
        if (rc != 0) {
            DB::RecFileDB::removeFile(id);
            return fail("segment could not be closed");
        }
        // Takes the start and folder as the renames left them; row still holds the values from
        // before the close.
        if (DB::RecFileDB::commitFile(id, start, folder, summary.endTicks,
                                      static_cast<int64_t>(summary.fileSize), event) != 0)
            return fail("cannot commit the row");
        step('m');
    }
}
