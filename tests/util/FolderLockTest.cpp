// The lock file of a folder: one holder at a time, in this process or another (flock(1) asks as
// another program would), the holder's process id in the file, no stale lock once the holder is
// gone, however it ended, and no lock through a link.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "QNLib/Util/FolderLock.h"
#include "tests/support/TestSupport.h"

namespace {

using QNLib::Util::FolderLock;
using Result = QNLib::Util::FolderLock::Result;
namespace fs = std::filesystem;

Result lock(const fs::path& folder, std::unique_ptr<FolderLock>& held, pid_t& holder) {
    std::string error;
    return FolderLock::tryLock(folder.string(), "folder.lock", held, holder, error);
}

TEST(FolderLock, OneHolderAtATimeAndItsProcessIdInTheFile) {
    QNTest::TempDir dir;
    std::unique_ptr<FolderLock> first;
    pid_t holder = -1;
    ASSERT_EQ(lock(dir.path(), first, holder), Result::Taken);
    EXPECT_EQ(QNTest::readText(dir.path() / "folder.lock"), std::to_string(::getpid()) + "\n");

    // Another lock of the same file, here or in another process, is refused and names the holder.
    std::unique_ptr<FolderLock> second;
    EXPECT_EQ(lock(dir.path(), second, holder), Result::HeldElsewhere);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(holder, ::getpid());
    const std::string lockFile = (dir.path() / "folder.lock").string();
    EXPECT_EQ(QNTest::commandOutput("flock -n " + lockFile + " true; echo $?"), "1");

    // Released with the lock: the file stays, the next one takes it.
    first.reset();
    EXPECT_TRUE(fs::exists(dir.path() / "folder.lock"));
    EXPECT_EQ(lock(dir.path(), second, holder), Result::Taken);
}

// A holder that dies, however it dies, leaves the folder free: a child process holds the lock
// until it is killed with SIGKILL.
TEST(FolderLock, AHolderThatIsKilledLeavesNoLock) {
    QNTest::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<FolderLock> held;
        pid_t holder = 0;
        const char answer = lock(dir.path(), held, holder) == Result::Taken ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    std::unique_ptr<FolderLock> held;
    pid_t holder = -1;
    EXPECT_EQ(lock(dir.path(), held, holder), Result::HeldElsewhere);
    EXPECT_EQ(holder, child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(lock(dir.path(), held, holder), Result::Taken);
    EXPECT_EQ(QNTest::readText(dir.path() / "folder.lock"), std::to_string(::getpid()) + "\n");
}

TEST(FolderLock, NoLockInAMissingFolderNorThroughALink) {
    QNTest::TempDir dir;
    std::unique_ptr<FolderLock> held;
    pid_t holder = -1;
    std::string error;
    EXPECT_EQ(FolderLock::tryLock((dir.path() / "missing").string(), "folder.lock", held, holder, error),
              Result::Failed);
    EXPECT_NE(error.find("missing/folder.lock"), std::string::npos) << error;
    { std::ofstream(dir.path() / "target") << "keep"; }
    fs::create_symlink(dir.path() / "target", dir.path() / "folder.lock");
    EXPECT_EQ(lock(dir.path(), held, holder), Result::Failed);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(QNTest::readText(dir.path() / "target"), "keep");
}

}  // namespace
