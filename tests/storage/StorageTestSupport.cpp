// Running tools with posix_spawnp, their output gathered through files in a scratch folder.
#include "tests/storage/StorageTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/TestSupport.h"

// Runs external programs for the tests and handles the small files around them. A child's output
// goes to files in a scratch folder, which are read back once it has exited; the sqlite helper is
// built on that. The tree snapshot turns a folder into a sorted list that can be compared with ==.
extern char** environ;

namespace QNTest {

CommandResult runCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    TempDir scratch;
    const std::string outPath = (scratch.path() / "out").string();
    const std::string errPath = (scratch.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, a tool that reads it meets end of file instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Writing to files rather than pipes lets the child produce much output without blocking while
    // the parent only waits.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the spawn; the list must end with a
    // null pointer.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly, and on failure there is no child to wait
    // for.
    if (spawned != 0) {
        result.exitCode = 127;
        return result;
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR means try again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention: exit(3) gives 3, death by signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readText(outPath);
    result.err = readText(errPath);
    return result;
}

std::string sqlite(const std::filesystem::path& db, const std::string& sql) {
    const CommandResult r = runCommand({"sqlite3", "-batch", db.string(), sql});
    EXPECT_EQ(r.exitCode, 0) << "sqlite3 " << sql << ": " << r.err;
    std::string out = r.out;
    // One line break goes, so "1\n" compares equal to "1".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE returns from this function only; the calling test runs on, marked as failed.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<std::pair<std::string, std::string>> treeSnapshot(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    // The error_code overloads make a missing root an empty list instead of an exception.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = std::filesystem::relative(it->path(), root).string();
        // Links are tested first because is_regular_file follows them and would record the
        // target's bytes.
        if (it->is_symlink())
            files.emplace_back(relative, "-> " + std::filesystem::read_symlink(it->path()).string());
        else if (it->is_regular_file())
            files.emplace_back(relative, readText(it->path()));
    }
    // Directory order is unspecified, so equal trees compare equal only after sorting.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace QNTest
