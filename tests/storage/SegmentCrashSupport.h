// What the kill -9 tests share: a driver child whose step bytes on standard output pick the
// moment of the kill, what a killed recorder leaves of its open segments, and the checks that
// hold on the whole tree once the database was opened again (its start-up recovery ran).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/storage/SegmentStream.h"

namespace QNTest {

// A driver program started with args (args[0] a path, no shell), its standard output a pipe read
// here, its standard error into errPath. Killed with SIGKILL and reaped at destruction if still
// running.
class StepChild {
public:
    StepChild(const std::vector<std::string>& args, const std::string& errPath);
    ~StepChild();
    StepChild(const StepChild&) = delete;
    StepChild& operator=(const StepChild&) = delete;

    bool started() const { return pid_ > 0; }
    // Hands each step byte to onStep until it returns true (then true), the child closes its
    // output or the deadline passes (then false).
    bool readUntil(const std::function<bool(char step)>& onStep, std::chrono::milliseconds deadline);
    // SIGKILL, then reaped: true when the child died of that signal (not of anything before).
    bool kill();

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Pictures whose index record (32 bytes: offset, time, size, kind, CRC-32 of the first 24) lies
// whole in the ".idx" and whose bytes lie whole in the ".part", counted from the first record on
// as long as each starts where the one before it ended.
size_t picturesOnDisk(const std::string& finalPath);

// The segments cut by a kill below root: each ".part"'s final path with picturesOnDisk (0 when
// its ".idx" is missing). Taken before the recovery looks at them.
std::map<std::string, size_t> cutSegments(const std::filesystem::path& root);

// After an open of the database: integrity "ok", no row marked "being written" (FLAGS & 2),
// every row's file there with SIZE bytes, every file below videoRoot with its row. Files not in
// checked yet are added and handed to checkNewFile; the others are only measured again.
void expectSoundTree(const std::filesystem::path& db, const std::filesystem::path& videoRoot,
                     std::set<std::string>& checked,
                     const std::function<void(const std::string&)>& checkNewFile);

// ffprobe reads the first video track as h264 (avc1) with one packet per picture our reader finds,
// and ffmpeg -xerror decodes the file with exit 0 and no message. The pictures our reader finds.
std::vector<Picture> expectPlayable(const std::string& path);

}  // namespace QNTest
