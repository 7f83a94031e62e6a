// Small helpers shared by the test programs: where the test data lies, scratch folders, the
// output of a reference command.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace QNTest {

// The repository's root, from QN_SOURCE_DIR (set by CTest) or the compiled-in path.
std::filesystem::path sourceDir();

// A file under tests/<area>/data/.
std::filesystem::path dataFile(const std::string& area, const std::string& name);

// Reads a whole file; an unreadable file fails the calling test.
std::vector<unsigned char> readBytes(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// Runs a shell command; true when it exited with 0.
bool run(const std::string& command);

// What a shell command writes to standard output, trailing newlines dropped; empty when the
// command cannot be started. status, when given, gets pclose's status (-1: not started).
std::string commandOutput(const std::string& command, int* status = nullptr);

// Starts args[0] with args (no shell), its standard error into stderrPath, and waits up to timeout
// for a first line "READY <port>" on its standard output. Returns the port and sets pid; 0 when the
// program could not start or never got ready (a started child is then still running: pid is set).
int startReadyProcess(const std::vector<std::string>& args, const std::string& stderrPath,
                      std::chrono::seconds timeout, int& pid);
// The same for a ready line "READY <port> <port>...": every port of it in ports (empty when none).
int startReadyProcess(const std::vector<std::string>& args, const std::string& stderrPath,
                      std::chrono::seconds timeout, int& pid, std::vector<int>& ports);

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The process locale set to German, whose "%f" writes a decimal comma, while it lives (the viewer's
// toolkit sets the user's locale in the same process); "C" again afterwards. The locale is built
// by localedef into a folder of its own: active() is false when it cannot be built or set.
class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool active() const { return active_; }

private:
    TempDir dir_;
    bool active_ = false;
};

}  // namespace QNTest
