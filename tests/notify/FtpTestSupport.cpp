/*
 * Runs the scripted FTP servers the upload tests talk to, and builds the files, settings and items
 * those tests hand to an upload thread. A peer is a Python child process: its first output line
 * gives the port, and the later ones report what it saw, which waitLine reads and keeps. Uploads
 * run on their own thread, so waitHistory polls the listing until a condition holds, and waitEntry
 * uses it to fetch one finished entry.
 */
#include "tests/notify/FtpTestSupport.h"

#include <fstream>
#include <random>
#include <thread>

#include "QNLib/Util/QNTime.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

using QNLib::Network::FtpHistoryEntry;

FtpPeer::FtpPeer(const std::vector<std::string>& args)
    : process_([&] {
          std::vector<std::string> argv{"/usr/bin/python3",
                                        (sourceDir() / "tests/notify/ftp_peers.py").string()};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }()) {
    const std::string ready = process_.readLine(std::chrono::seconds(60));
    // "READY 2121" gives port 2121. Without such a line port_ keeps its initial value, which is
    // why tests check port() first.
    if (ready.rfind("READY ", 0) == 0) port_ = std::stoi(ready.substr(6));
}

bool FtpPeer::waitLine(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Lines read during an earlier wait are kept, so an event that already went by still counts.
    if (seen(line) > 0) return true;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const std::string next = process_.readLine(left);
        if (next.empty()) continue;
        lines_.push_back(next);
        if (next == line) return true;
    }
    return false;
}

// Reads nothing itself: it counts only lines that waitLine has already taken in.
int FtpPeer::seen(const std::string& line) const {
    int n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
}

std::vector<std::string> pyftpdArgs(const std::filesystem::path& home, const std::string& user,
                                    const std::string& password, int readLimit) {
    std::vector<std::string> args{"pyftpd", home.string(), user, password};
    if (readLimit > 0) args.push_back(std::to_string(readLimit));
    return args;
}

// The same seed and size give the same bytes on each run. The temporary stream closes at the end
// of its statement, so the file is complete on return.
void writeTestFile(const std::filesystem::path& path, size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<char> bytes(size);
    for (char& b : bytes) b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    // cmp exits with 0 only for equal content, so a missing file also gives false.
    return runCommand({"/usr/bin/cmp", "-s", a.string(), b.string()}) == 0;
}

uint64_t ticksOf(const std::string& text) {
    return QNLib::Util::Time::from3339(text).getTicks();
}

QNLib::Network::FtpSettings ftpSettings(int port, const std::string& user, const std::string& password,
                                        const std::string& folder) {
    QNLib::Network::FtpSettings s;
    s.server = "127.0.0.1";
    s.port = port;
    s.userName = user;
    s.password = password;
    s.folder = folder;
    s.recorderFolder = "rec__Lab1";
    return s;
}

QNLib::Network::FtpUploadItem uploadItem(const std::filesystem::path& path, int camera,
                                         const std::string& start) {
    QNLib::Network::FtpUploadItem item;
    item.path = path.string();
    item.camera = camera;
    item.startTime = ticksOf(start);
    // Each item covers one minute: a start of 10:20:30.250 ends at 10:21:30.250.
    item.endTime = item.startTime + 60 * QNLib::kTicksPerSecond;
    return item;
}

bool waitHistory(const QNLib::Network::FtpUploadThread& thread,
                 const std::function<bool(const std::vector<FtpHistoryEntry>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done(thread.getHistory())) {
        // One last look, for a state reached during the final sleep.
        if (std::chrono::steady_clock::now() > deadline) return done(thread.getHistory());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waiting and sending entries do not count as finished. If time runs out, the result is a default
// entry, so the caller's own checks must catch it.
FtpHistoryEntry waitEntry(const QNLib::Network::FtpUploadThread& thread, int id) {
    FtpHistoryEntry found;
    waitHistory(thread, [&](const std::vector<FtpHistoryEntry>& history) {
        for (const auto& e : history)
            if (e.id == id && e.result != QNLib::Network::kFtpWaiting &&
                e.result != QNLib::Network::kFtpSending) {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}

QNLib::Network::FtpUploadOptions shortTimeouts(std::chrono::milliseconds reply,
                                               std::chrono::milliseconds data) {
    QNLib::Network::FtpUploadOptions options;
    options.timeouts.reply = reply;
    options.timeouts.data = data;
    return options;
}

}  // namespace QNTest
