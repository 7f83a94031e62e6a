// The headless program (or scripts/run) as a child process of a test: its standard output and
// error in one file, an environment of the test's choosing, optionally a process group of its own;
// and the lines of a recorder's log folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace QNTest {

// Polls done() every 100 ms until it holds or the deadline passes.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class ChildProgram {
public:
    // env: entries set ("" as value removes the variable). ownGroup: the child leads a new
    // process group (as a shell's job does), so that the test can look for every process of it.
    ChildProgram(const std::vector<std::string>& args, const std::filesystem::path& output,
                 const std::map<std::string, std::string>& env = {}, bool ownGroup = false)
        : output_(output) {
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                merged.erase(name);
            } else {
                merged[name] = value;
            }
        }
        std::vector<std::string> envText;
        for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argText = args;
        std::vector<char*> argv;
        for (std::string& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The test's own blocked or ignored signals must not reach the child's defaults.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (ownGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        posix_spawnattr_setflags(&attributes, flags);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        group_ = ownGroup ? pid_ : -1;
    }
    ~ChildProgram() {
        if (group_ > 0) ::kill(-group_, SIGKILL);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_ > 0 ? pid_ : static_cast<int>(lastPid_); }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        lastPid_ = pid_;
        pid_ = -1;
        status_ = status;
        return false;
    }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    // The exit status once it ended within the deadline (128 + the signal when a signal ended
    // it, as a shell reports it); none when it did not end in time.
    std::optional<int> exitStatus(std::chrono::milliseconds deadline) {
        if (!waitUntil([this] { return !running(); }, deadline)) return std::nullopt;
        if (!status_) return std::nullopt;
        if (WIFSIGNALED(*status_)) return 128 + WTERMSIG(*status_);
        return WEXITSTATUS(*status_);
    }
    std::string output() const { return readTextOrEmpty(output_); }
    // Waits for a line of the output that contains text.
    bool awaitOutput(const std::string& text, std::chrono::milliseconds deadline) {
        return waitUntil([&] { return output().find(text) != std::string::npos || !running(); }, deadline) &&
               output().find(text) != std::string::npos;
    }

    static std::string readTextOrEmpty(const std::filesystem::path& path) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return {};
        return readText(path);
    }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    pid_t lastPid_ = -1;
    pid_t group_ = -1;
    std::optional<int> status_;
};

// The lines of a text, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A log line as the logger writes it: time, level, source, message and comment, on one line.
inline bool isLogLine(const std::string& line) {
    static const std::regex pattern(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 (error|warning|info|debug) [^ /]+\(\d+\): .* \+ .*)");
    return std::regex_match(line, pattern);
}

// A name no other test run uses, for the shared-memory object of the local access token.
inline std::string uniqueTokenObject(const std::string& what) {
    static std::atomic<int> counter{0};
    return "vistrel_" + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

}  // namespace QNTest
