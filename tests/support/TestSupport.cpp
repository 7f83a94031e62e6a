/*
 * Finds test data, starts helper processes and sets up scratch state for the test programs. File
 * helpers build on each other: dataFile extends sourceDir, and readText converts what readBytes
 * returns. Processes are started in two ways: through the shell, where the call waits for the end,
 * or by fork and exec, where it returns once a ready line arrives and the caller owns the child.
 * CommaLocale keeps its compiled locale in a TempDir, so the folder lives as long as the object.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace QNTest {

std::filesystem::path sourceDir() {
    if (const char* dir = std::getenv("QN_SOURCE_DIR")) return dir;
    return QN_SOURCE_DIR_FALLBACK;
}

std::filesystem::path dataFile(const std::string& area, const std::string& name) {
    return sourceDir() / "tests" / area / "data" / name;
}

std::vector<unsigned char> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A non-fatal expectation: the test is marked failed but runs on, and the caller gets an empty
    // vector.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::filesystem::path& path) {
    auto bytes = readBytes(path);
    return {bytes.begin(), bytes.end()};
}

int startReadyProcess(const std::vector<std::string>& args, const std::string& stderrPath,
                      std::chrono::seconds timeout, int& pid) {
    std::vector<int> ports;
    return startReadyProcess(args, stderrPath, timeout, pid, ports);
}

int startReadyProcess(const std::vector<std::string>& args, const std::string& stderrPath,
                      std::chrono::seconds timeout, int& pid, std::vector<int>& ports) {
    // Both outputs are reset first, so an early return leaves no stale pid that a caller might
    // signal.
    ports.clear();
    pid = -1;
    int out[2];
    if (args.empty() || pipe(out) != 0) return 0;
    // Everything the child needs is made before the fork: a test may start processes from one
    // thread while others allocate, and the child of a threaded process may call only
    // async-signal-safe functions (an allocation could wait forever on a lock held at the fork).
    std::vector<std::string> argStore(args);
    // These pointers lead into argStore's strings, which must stay unchanged until execv; execv
    // also needs the closing null.
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        execv(argv[0], argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent; the parent then reads end of file and returns 0.
        _exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return 0;
    }
    std::string pending;
    int port = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && port == 0) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        const size_t newline = pending.find('\n');
        // Nothing is parsed before a newline, as a read may end inside the line. "READY 8443 8080"
        // has its newline at 15, so 9 characters from 6 give ports {8443, 8080} and 8443 is
        // returned.
        if (newline != std::string::npos && pending.rfind("READY ", 0) == 0) {
            std::istringstream words(pending.substr(6, newline - 6));
            for (int p = 0; words >> p;) ports.push_back(p);
            port = ports.empty() ? 0 : ports.front();
        }
    }
    ::close(out[0]);
    return port;
}

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / ("qntest-" + std::to_string(rd()));
        // False means the name is already taken, so another number is drawn; other errors throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string commandOutput(const std::string& command, int* status) {
    std::string out;
    if (status) *status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int closed = pclose(pipe);
    if (status) *status = closed;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

CommaLocale::CommaLocale() {
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir_.path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    setenv("LOCPATH", dir_.path().c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) return;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Formatting a number proves that the decimal comma is really in effect.
    active_ = std::string(probe) == "1,5";
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

}  // namespace QNTest
