// Helpers of the storage tests: running the real tools (sqlite3, ffmpeg, ffprobe, python3) and
// small file-tree utilities.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QNTest {

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] (found on the PATH) with its arguments, no shell; standard output and error are
// collected. A program that cannot be started gives exit code 127.
CommandResult runCommand(const std::vector<std::string>& argv);

// The sqlite3 program on the database: its output with the last line break removed. Fails the
// calling test when sqlite3 does not exit with 0.
std::string sqlite(const std::filesystem::path& db, const std::string& sql);

// Writes bytes to a file, creating its folders; fails the calling test on error.
void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void writeText(const std::filesystem::path& path, const std::string& text);

// Every regular file and link below root, relative to it, with its bytes (a link: its target).
std::vector<std::pair<std::string, std::string>> treeSnapshot(const std::filesystem::path& root);

}  // namespace QNTest
