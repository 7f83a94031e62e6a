// The recording tree's names and the checked delete, on real folders with planted links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "QNLib/Storage/RecordingDelete.h"
#include "QNLib/Storage/RecordingDeleter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace QNLib::Storage;

namespace {

struct NameCase {
    const char* name;
    uint64_t start;
    const char* folder;
    const char* file;
};

class RecordingNames : public testing::TestWithParam<NameCase> {};

TEST_P(RecordingNames, FolderAndNameAreUtcDayAndTimeWithNanoseconds) {
    // A zone nine hours east: local dates differ from UTC ones in the evening.
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    // LocalDateIsNextDay is the case that catches local time: 23:30 UTC on 1 January is 08:30 on 2
    // January in this zone, so a name built from local time would land in the wrong day folder.
    const NameCase& c = GetParam();
    // The location ends in a slash here and not in the path check below; both must give a single
    // slash before qn_storage.
    EXPECT_EQ(recordingFolder("/srv/rec/", 7, c.start),
              std::string("/srv/rec/qn_storage/qnvideo/cam__7/") + c.folder);
    // A tick is 100 ns, so one tick past the second reads 000000100 and the last of its 10,000,000
    // ticks 999999900.
    EXPECT_EQ(recordingFileName(c.start), c.file);
    EXPECT_EQ(recordingFilePath("/srv/rec", 7, c.start),
              std::string("/srv/rec/qn_storage/qnvideo/cam__7/") + c.folder + "/" + c.file);
}

// Ticks from Python's datetime (100 ns since 1601-01-01 UTC).
INSTANTIATE_TEST_SUITE_P(
    Starts, RecordingNames,
    testing::Values(
        NameCase{"MidnightUtc", 130646304000000000, "day__20150102", "time__00_00_00_000000000.mov"},
        NameCase{"LastSecondsOfDay", 130647167980000000, "day__20150102", "time__23_59_58_000000000.mov"},
        NameCase{"OneTick", 130646756960000001, "day__20150102", "time__12_34_56_000000100.mov"},
        NameCase{"LastTickOfSecond", 130646756969999999, "day__20150102", "time__12_34_56_999999900.mov"},
        NameCase{"LocalDateIsNextDay", 130646286000000000, "day__20150101", "time__23_30_00_000000000.mov"},
        NameCase{"HalfSecondBefore2000", 125911583995000000, "day__19991231",
                 "time__23_59_59_500000000.mov"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingNamesOther, RootLocationCopyAndEventPictures) {
    EXPECT_EQ(videoFolder("/"), "/qn_storage/qnvideo");
    EXPECT_EQ(mp4CopyPath("/a/time__00_00_00_000000000.mov"), "/a/time__00_00_00_000000000.mp4");
    // Pictures are grouped by their number divided by 100,000, rounded down: 99999 goes to folder
    // 0 and 100000 to folder 1. Numbers of zero or below have no path and give an empty string.
    EXPECT_EQ(eventImagePath("/db/", 99999), "/db/Events/0/99999.jpg");
    EXPECT_EQ(eventImagePath("/db", 100000), "/db/Events/1/100000.jpg");
    EXPECT_EQ(eventImagePath("/db", 0), "");
    EXPECT_EQ(eventImagePath("/db", -100000), "");
    EXPECT_EQ(recordingFolder("/l", 1, UINT64_MAX), "");  // past the year 9999
}

constexpr uint64_t kStart = 130646756961234567;  // 2015-01-02 12:34:56.1234567 UTC
// One day is 86,400 s of 10,000,000 ticks. The time of day stays the same, so kNextDay gives the
// same file name as kStart in another day folder, which the StartOfAnotherDay case needs.
constexpr uint64_t kNextDay = kStart + 86400ULL * 10'000'000;
// The FolderWithDotDot case spells this number out as cam__3, so the two must change together.
constexpr int kChannel = 3;

// Builds one recording with its copy and leftovers, a sibling next to it and a file of the same
// name outside the location. The last two are there to show a delete that reaches too far.
class CheckedDelete : public testing::Test {
protected:
    void SetUp() override {
        location_ = (dir_.path() / "loc").string();
        path_ = recordingFilePath(location_, kChannel, kStart);
        for (const std::string& p : recordingFiles()) QNTest::writeText(p, p);
        // One tick later gives a name that differs by 100 ns in the same day folder, the closest
        // neighbour that a loose name match could hit.
        sibling_ = recordingFilePath(location_, kChannel, kStart + 1);
        QNTest::writeText(sibling_, "sibling");
        QNTest::writeText(dir_.path() / "outside" / fs::path(path_).filename(), "outside");
    }
    std::vector<std::string> recordingFiles() const {
        const std::string copy = mp4CopyPath(path_);
        return {path_, copy, path_ + ".part", path_ + ".part.idx", copy + ".part"};
    }
    QNTest::TempDir dir_;
    std::string location_, path_, sibling_;
};

TEST_F(CheckedDelete, RemovesTheMovieItsCopyAndLeftoversOnly) {
    EXPECT_EQ(deleteRecording(location_, kChannel, kStart, path_), 0);
    for (const std::string& p : recordingFiles()) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(sibling_));
    // Deleting again reports success, so a delete repeated after an interruption does not fail on
    // files that went the first time.
    EXPECT_EQ(deleteRecording(location_, kChannel, kStart, path_), 0);  // gone already
}

TEST_F(CheckedDelete, LeftoversScopeKeepsTheMovieAndCopy) {
    EXPECT_EQ(deleteRecording(location_, kChannel, kStart, path_, DeleteScope::Leftovers), 0);
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_TRUE(fs::exists(mp4CopyPath(path_)));
    EXPECT_FALSE(fs::exists(path_ + ".part"));
    EXPECT_FALSE(fs::exists(path_ + ".part.idx"));
    EXPECT_FALSE(fs::exists(mp4CopyPath(path_) + ".part"));
}

TEST_F(CheckedDelete, LocationBehindALinkIsResolvedOnce) {
    const std::string linked = (dir_.path() / "mounted").string();
    fs::create_directory_symlink(location_, linked);
    // A link is accepted as the location itself, while the LinkedStorageFolder case shows that a
    // link one level below is refused. The call and the row's path use the same spelling of the
    // location here.
    EXPECT_EQ(deleteRecording(linked, kChannel, kStart, recordingFilePath(linked, kChannel, kStart)), 0);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(fs::exists(sibling_));
}

TEST_F(CheckedDelete, MissingLocationIsNotNothingToDelete) {
    const std::string gone = (dir_.path() / "unmounted").string();
    // A missing folder gets its own code instead of 0, so an unmounted disk cannot pass for a
    // finished delete. A relative location is answered in the same way.
    EXPECT_EQ(deleteRecording(gone, kChannel, kStart, recordingFilePath(gone, kChannel, kStart)),
              kDeleteNoLocation);
    EXPECT_EQ(deleteRecording("relative/loc", kChannel, kStart,
                              recordingFilePath("relative/loc", kChannel, kStart)),
              kDeleteNoLocation);
}

TEST_F(CheckedDelete, OneDeleterServesABatchAcrossFoldersDaysAndLocations) {
    // 100,000,000 ticks of 100 ns are 10 s, so the extra recordings lie 20, 30 and 40 s after
    // kStart: other file names in the same day folder.
    constexpr uint64_t kTenSeconds = 100'000'000;
    const std::string outsidePart = (dir_.path() / "outside" / "part").string();
    QNTest::writeText(outsidePart, "not ours");
    const uint64_t linkedPart = kStart + 2 * kTenSeconds, gone = kStart + 3 * kTenSeconds,
                   late = kStart + 4 * kTenSeconds;
    QNTest::writeText(recordingFilePath(location_, kChannel, linkedPart), "movie");
    // The movie is a real file and just its .part is a link, so the refusal comes from the
    // leftover and not from the movie.
    fs::create_symlink(outsidePart, recordingFilePath(location_, kChannel, linkedPart) + ".part");
    QNTest::writeText(recordingFilePath(location_, kChannel, kNextDay), "next day");
    QNTest::writeText(recordingFilePath(location_, 4, kStart), "other channel");
    const std::string mounted = (dir_.path() / "mounted").string();
    fs::create_directory_symlink(location_, mounted);

    // One object serves the deletes below, so what it keeps from one call is in play for the next,
    // and the order of the calls matters.
    RecordingDeleter deleter;
    // The first file opens the folders, the second reads the day folder's names.
    EXPECT_EQ(deleter.remove(location_, kChannel, kStart + 1, sibling_), 0);
    EXPECT_EQ(deleter.remove(location_, kChannel, kStart, path_), 0);
    for (const std::string& p : recordingFiles()) EXPECT_FALSE(fs::exists(p)) << p;
    // A leftover that is a link is refused after the movie went; the link's target stays.
    EXPECT_EQ(
        deleter.remove(location_, kChannel, linkedPart, recordingFilePath(location_, kChannel, linkedPart)),
        kDeleteLinkOnPath);
    EXPECT_FALSE(fs::exists(recordingFilePath(location_, kChannel, linkedPart)));
    // The movie is gone while the link itself stays: the error code does not mean that nothing was
    // removed.
    EXPECT_TRUE(fs::is_symlink(recordingFilePath(location_, kChannel, linkedPart) + ".part"));
    EXPECT_EQ(QNTest::readText(outsidePart), "not ours");
    // A file already gone is no error; one written after the names were read is still removed.
    EXPECT_EQ(deleter.remove(location_, kChannel, gone, recordingFilePath(location_, kChannel, gone)), 0);
    // The day folder's names were read before this file existed; names kept from then must not be
    // taken as proof that it is absent.
    QNTest::writeText(recordingFilePath(location_, kChannel, late), "late");
    EXPECT_EQ(deleter.remove(location_, kChannel, late, recordingFilePath(location_, kChannel, late)), 0);
    EXPECT_FALSE(fs::exists(recordingFilePath(location_, kChannel, late)));
    // A row naming another place is refused in the middle of a batch as anywhere.
    const std::string elsewhere = (dir_.path() / "outside" / fs::path(path_).filename()).string();
    EXPECT_EQ(deleter.remove(location_, kChannel, kStart, elsewhere), kDeletePathMismatch);
    EXPECT_TRUE(fs::exists(elsewhere));
    // Other days, channels and locations.
    EXPECT_EQ(deleter.remove(location_, kChannel, kNextDay, recordingFilePath(location_, kChannel, kNextDay)),
              0);
    // The path through mounted is a second name for the same folder, so this delete must remove
    // the file seen under location_.
    EXPECT_EQ(deleter.remove(mounted, 4, kStart, recordingFilePath(mounted, 4, kStart)), 0);
    EXPECT_FALSE(fs::exists(recordingFilePath(location_, kChannel, kNextDay)));
    EXPECT_FALSE(fs::exists(recordingFilePath(location_, 4, kStart)));
}

// Rows that name something else than their place in the tree: nothing below the scratch folder
// may change.
struct RefusedCase {
    const char* name;
    int result;
    // Changes the tree if the case needs it and gives the (channel, start, path) the row names.
    std::function<void(CheckedDelete&, int&, uint64_t&, std::string&)> prepare;
};

// The preparing functions are not members and cannot reach the protected fields, so this class
// hands them out. They receive a CheckedDelete and cast it down, which holds because both tests
// pass *this of this class.
class CheckedDeleteRefuses : public CheckedDelete, public testing::WithParamInterface<RefusedCase> {
public:
    fs::path root() const { return dir_.path(); }
    const std::string& location() const { return location_; }
    const std::string& path() const { return path_; }
};

TEST_P(CheckedDeleteRefuses, LeavesEveryFileInPlace) {
    int channel = kChannel;
    uint64_t start = kStart;
    std::string path = path_;
    GetParam().prepare(*this, channel, start, path);
    // Taken after prepare, which may itself move or write files; the comparison then covers the
    // delete alone.
    const auto before = QNTest::treeSnapshot(dir_.path());
    EXPECT_EQ(deleteRecording(location_, channel, start, path), GetParam().result);
    EXPECT_EQ(QNTest::treeSnapshot(dir_.path()), before);
}

// The same rows in the middle of a batch, with the day folder open and its names read before the
// tree was changed: a folder replaced since is walked afresh.
TEST_P(CheckedDeleteRefuses, LeavesEveryFileInPlaceWhenTheFoldersAreKeptOpen) {
    const std::string earlier = recordingFilePath(location_, kChannel, kStart + 2);
    QNTest::writeText(earlier, "earlier");
    RecordingDeleter deleter;
    // These two deletes must come before prepare. Otherwise the deleter would hold no open folder
    // and no names from the old tree, and the test would only repeat the one above.
    ASSERT_EQ(deleter.remove(location_, kChannel, kStart + 1, sibling_), 0);
    ASSERT_EQ(deleter.remove(location_, kChannel, kStart + 2, earlier), 0);
    int channel = kChannel;
    uint64_t start = kStart;
    std::string path = path_;
    GetParam().prepare(*this, channel, start, path);
    const auto before = QNTest::treeSnapshot(dir_.path());
    EXPECT_EQ(deleter.remove(location_, channel, start, path), GetParam().result);
    EXPECT_EQ(QNTest::treeSnapshot(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckedDeleteRefuses,
    testing::Values(RefusedCase{"FolderOutsideTheLocation", kDeletePathMismatch,
                                [](CheckedDelete& t, int&, uint64_t&, std::string& path) {
                                    auto& self = static_cast<CheckedDeleteRefuses&>(t);
                                    path =
                                        (self.root() / "outside" / fs::path(self.path()).filename()).string();
                                }},
                    RefusedCase{"FolderWithDotDot", kDeletePathMismatch,
                                [](CheckedDelete& t, int&, uint64_t&, std::string& path) {
                                    auto& self = static_cast<CheckedDeleteRefuses&>(t);
                                    // Followed by the system, this path leads to the very movie
                                    // the row means; it is refused because it is not spelled as
                                    // the tree builds it.
                                    path = videoFolder(self.location()) + "/cam__3/../cam__3/" +
                                           fs::path(self.path()).parent_path().filename().string() + "/" +
                                           fs::path(self.path()).filename().string();
                                }},
                    RefusedCase{"StartOfAnotherDay", kDeletePathMismatch,
                                [](CheckedDelete& t, int&, uint64_t& start, std::string& path) {
                                    // The row's folder is today's, its START tomorrow's.
                                    auto& self = static_cast<CheckedDeleteRefuses&>(t);
                                    start = kNextDay;
                                    // kNextDay has the time of day of kStart, so this path equals
                                    // path_, and writing to it replaces the movie's text before
                                    // the snapshot. Only the day folder, 20150102 against
                                    // 20150103, tells that the row is wrong.
                                    path = fs::path(self.path()).parent_path().string() + "/" +
                                           recordingFileName(kNextDay);
                                    QNTest::writeText(path, "same name, other day");
                                }},
                    RefusedCase{"OtherChannel", kDeletePathMismatch,
                                [](CheckedDelete&, int& channel, uint64_t&, std::string&) { channel = 4; }},
                    RefusedCase{"LinkedChannelFolder", kDeleteLinkOnPath,
                                [](CheckedDelete& t, int&, uint64_t&, std::string&) {
                                    auto& self = static_cast<CheckedDeleteRefuses&>(t);
                                    const fs::path cam = channelFolder(self.location(), kChannel);
                                    // The folder is moved and a link to it put in its place, so
                                    // the files can still be reached by the row's path and the
                                    // refusal must come from the link. The next two cases do the
                                    // same at the day level and at qn_storage, right below the
                                    // location.
                                    fs::rename(cam, self.root() / "elsewhere");
                                    fs::create_directory_symlink(self.root() / "elsewhere", cam);
                                }},
                    RefusedCase{"LinkedDayFolder", kDeleteLinkOnPath,
                                [](CheckedDelete& t, int&, uint64_t&, std::string&) {
                                    auto& self = static_cast<CheckedDeleteRefuses&>(t);
                                    const fs::path day = fs::path(self.path()).parent_path();
                                    fs::rename(day, self.root() / "elsewhere");
                                    fs::create_directory_symlink(self.root() / "elsewhere", day);
                                }},
                    RefusedCase{"LinkedStorageFolder", kDeleteLinkOnPath,
                                [](CheckedDelete& t, int&, uint64_t&, std::string&) {
                                    auto& self = static_cast<CheckedDeleteRefuses&>(t);
                                    const fs::path storage = fs::path(self.location()) / "qn_storage";
                                    fs::rename(storage, self.root() / "elsewhere");
                                    fs::create_directory_symlink(self.root() / "elsewhere", storage);
                                }},
                    RefusedCase{"MovieIsALink", kDeleteLinkOnPath,
                                [](CheckedDelete& t, int&, uint64_t&, std::string&) {
                                    auto& self = static_cast<CheckedDeleteRefuses&>(t);
                                    const fs::path movie = self.path();
                                    // The recording's own files go first, so that the link is the
                                    // sole entry left for it. The link points at the file of the
                                    // same name outside, which the snapshot also covers.
                                    for (const char* suffix : {"", ".part", ".part.idx"})
                                        fs::remove(movie.string() + suffix);
                                    fs::remove(mp4CopyPath(movie.string()));
                                    fs::remove(mp4CopyPath(movie.string()) + ".part");
                                    fs::create_symlink(self.root() / "outside" / movie.filename(), movie);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckedEventPictureDelete, RemovesOnlyTheNumberedPicture) {
    QNTest::TempDir dir;
    const std::string db = dir.path().string();
    // 123456 and 123457 both fall in folder 1, so the second picture shows a delete that takes
    // more than its own file.
    QNTest::writeText(eventImagePath(db, 123456), "jpeg");
    QNTest::writeText(eventImagePath(db, 123457), "jpeg");
    EXPECT_EQ(deleteEventImage(db, 123456), 0);
    EXPECT_FALSE(fs::exists(eventImagePath(db, 123456)));
    EXPECT_TRUE(fs::exists(eventImagePath(db, 123457)));
    // Zero and negative numbers have no picture path and are refused with a code, not treated as
    // already gone.
    EXPECT_EQ(deleteEventImage(db, 0), kDeletePathMismatch);
    EXPECT_EQ(deleteEventImage(db, -5), kDeletePathMismatch);

    // A linked Events folder is not walked through.
    fs::rename(dir.path() / "Events", dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "Events");
    // Through the link the picture still has its usual path, yet the delete stops at Events; the
    // last check looks in the real folder.
    EXPECT_EQ(deleteEventImage(db, 123457), kDeleteLinkOnPath);
    EXPECT_TRUE(fs::exists(dir.path() / "real" / "1" / "123457.jpg"));
}

}  // namespace
