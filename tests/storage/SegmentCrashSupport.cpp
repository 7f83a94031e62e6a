// The driver child over posix_spawn and a pipe, the reading of a cut segment's ".idx", and the
// checks of a recovered tree through sqlite3, ffprobe and ffmpeg.
#include "tests/storage/SegmentCrashSupport.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <sstream>

#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"

// Runs a driver as a child process that a test can kill at a chosen step, then measures what is
// left on disk. StepChild passes the child's output bytes to a callback, whose true result is the
// moment to kill. cutSegments then counts through picturesOnDisk what each cut segment still
// holds, and expectSoundTree and expectPlayable judge the tree and its movies once they are
// recovered. Failed checks are reported through GoogleTest, so callers get no error code.
extern char** environ;

namespace fs = std::filesystem;

namespace QNTest {

StepChild::StepChild(const std::vector<std::string>& args, const std::string& errPath) {
    int out[2];
    // Both ends close on exec, and only the copy made on descriptor 1 survives in the child. With
    // the parent's own write end closed below, the child's exit gives end of file on the read end.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which outlive the spawn call; args must hold at
    // least the program path.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence the use of the result
    // in the message.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ADD_FAILURE() << "cannot start " << args[0] << ": " << spawned;
        return;
    }
    pid_ = pid;
    out_ = out[0];
}

StepChild::~StepChild() {
    if (pid_ > 0) kill();
    if (out_ >= 0) ::close(out_);
}

bool StepChild::readUntil(const std::function<bool(char)>& onStep, std::chrono::milliseconds deadline) {
    if (out_ < 0) return false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Taken anew on each round, so steps and interrupted calls do not extend the deadline.
        // Less than a millisecond left rounds to 0 and counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // One byte at a time: what is left in the pipe stays unread, as the child wrote it.
        char step = 0;
        const ssize_t n = ::read(out_, &step, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (onStep(step)) return true;
    }
}

bool StepChild::kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A reaped pid may be given to another process, so it is forgotten and a second call returns
    // false.
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t le64(const uint8_t* p) {
    return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
}

}  // namespace

size_t picturesOnDisk(const std::string& finalPath) {
    const std::vector<unsigned char> index = readBytes(QNLib::QuickTime::segmentIndexPath(finalPath));
    const uint64_t partSize = fs::file_size(QNLib::QuickTime::segmentPartPath(finalPath));
    if (index.size() < 12) return 0;
    size_t pictures = 0;
    uint64_t cursor = 0;
    // Bytes 8 to 11 of the index say where the records start. With a start of 64 and 200 bytes,
    // the records at 64, 96, 128 and 160 are read and the last 8 bytes are ignored.
    for (size_t at = le32(&index[8]); index.size() >= at + 32; at += 32) {
        const uint8_t* r = &index[at];
        if (crc32(0L, r, 24) != le32(r + 24)) break;
        const uint64_t offset = le64(r), size = le32(r + 16);
        // A cursor of 0 means no record was accepted yet. Checking size first keeps partSize -
        // size from wrapping: with 1000 bytes and a size of 300, an offset of 700 passes and 701
        // ends the count.
        if ((cursor != 0 && offset != cursor) || size > partSize || offset > partSize - size) break;
        cursor = offset + size;
        if (le32(r + 20) != 3) ++pictures;  // 3: audio
    }
    return pictures;
}

std::map<std::string, size_t> cutSegments(const fs::path& root) {
    std::map<std::string, size_t> cut;
    const std::string suffix = ".part";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().string();
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string finalPath = name.substr(0, name.size() - suffix.size());
        cut[finalPath] =
            fs::exists(QNLib::QuickTime::segmentIndexPath(finalPath)) ? picturesOnDisk(finalPath) : 0;
    }
    return cut;
}

void expectSoundTree(const fs::path& db, const fs::path& videoRoot, std::set<std::string>& checked,
                     const std::function<void(const std::string&)>& checkNewFile) {
    EXPECT_EQ(sqlite(db, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM FILES WHERE FLAGS & 2;"), "0");
    std::set<std::string> rowPaths;
    std::istringstream rows(sqlite(db, "SELECT FOLDER, START, SIZE FROM FILES;"));
    // A line "/v/1|500|900" splits at its first and last bar into folder "/v/1", START 500 and
    // SIZE 900.
    for (std::string line; std::getline(rows, line);) {
        const size_t a = line.find('|'), b = line.rfind('|');
        const std::string path =
            line.substr(0, a) + "/" +
            QNLib::Storage::recordingFileName(std::stoull(line.substr(a + 1, b - a - 1)));
        rowPaths.insert(path);
        // Leaves the function at once, because file_size below would throw for a missing file.
        ASSERT_TRUE(fs::exists(path)) << "row without its file: " << path;
        EXPECT_EQ(fs::file_size(path), std::stoull(line.substr(b + 1))) << path;
        if (checked.insert(path).second) checkNewFile(path);
    }
    // The paths are compared as text, so videoRoot must be spelled as in FOLDER. Dangling links
    // are no regular files but still need a row.
    for (const auto& entry : fs::recursive_directory_iterator(videoRoot))
        if (entry.is_regular_file() || entry.is_symlink()) {
            EXPECT_TRUE(rowPaths.count(entry.path().string())) << "file without a row: " << entry.path();
        }
}

std::vector<Picture> expectPlayable(const std::string& path) {
    const CommandResult probe =
        runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                    "stream=codec_name,codec_tag_string,nb_read_packets", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.exitCode, 0) << path << probe.err;
    EXPECT_THAT(probe.out, testing::StartsWith("h264,avc1,")) << path;
    const CommandResult decode =
        runCommand({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0) << path;
    EXPECT_EQ(decode.err, "") << path;
    std::vector<Picture> pictures = readMoviePictures(path);
    // Ties ffprobe's packet count to our reader's: 50 pictures must give "h264,avc1,50".
    EXPECT_EQ(probe.out, "h264,avc1," + std::to_string(pictures.size()) + "\n") << path;
    return pictures;
}

}  // namespace QNTest
