// The process-wide log state: the level, the ring of kept lines, the log file's descriptor and the
// listener.
#include "QNLib/Util/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "QNLib/Util/Redact.h"
#include "QNLib/Util/Utf8.h"

namespace QNLib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissing = "(null)";
constexpr const char* kErrorLogName = "error.log";
constexpr const char* kSystemLogFolder = "/var/log/Vistrel/";
// Read by people and by the recorder's own group (an administrator's tools), by no one else: the
// lines name cameras, addresses and users.
constexpr mode_t kLogFileMode = 0640;

struct LogState {
    // Guards the ring and the listener: held for a few instructions only.
    std::mutex ringMutex;
    std::array<std::string, Logger::kKeptLines> ring;
    size_t ringNext = 0;
    size_t ringCount = 0;
    std::shared_ptr<const Logger::LineListener> listener;

    // Guards the log folder and the descriptor, and orders the writes so that lines from several
    // threads never interleave on standard error or in the file.
    std::mutex outputMutex;
    fs::path folder;
    bool folderChosen = false;
    std::string fileName = kErrorLogName;  // the run's file: error.log, or what it was kept as
    int fd = -1;
    bool openFailed = false;  // not retried until the folder changes or a reopen is asked for
};

// Never destroyed: threads and static destructors may still log while the process ends.
LogState& state() {
    static LogState* s = new LogState;
    return *s;
}

// A text as the line shows it: redacted and on one line, each control character written as an
// escape ("\n", "\r", "\x1b") so that no outside text can break or forge a line. A text that is
// not UTF-8 is a missing text.
std::string textOf(std::string_view view) {
    if (!Util::isValidUtf8(view)) return std::string(kMissing);
    std::string text = redactSecrets(view);
    size_t controls = 0;
    for (const char c : text) controls += static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (controls == 0) return text;
    std::string out;
    out.reserve(text.size() + 3 * controls);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

std::string textOf(const char* s) {
    return s == nullptr ? std::string(kMissing) : textOf(std::string_view(s));
}

std::string currentDate() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[40];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return std::string(buf, n);
}

bool isWritableFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK) == 0;
}

fs::path userLogFolder() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = fs::path(home) / ".local" / "share";
    } else {
        std::error_code ec;
        base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    return base / "Vistrel" / "log";
}

fs::path defaultFolder() {
    if (const char* env = std::getenv("VISTREL_LOG_DIR"); env != nullptr && env[0] != '\0') return env;
    if (isWritableFolder(kSystemLogFolder)) return kSystemLogFolder;
    return userLogFolder();
}

// Caller holds outputMutex.
void closeErrorLog(LogState& s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.openFailed = false;
    s.fileName = kErrorLogName;
}

// Caller holds outputMutex.
const fs::path& chosenFolder(LogState& s) {
    if (!s.folderChosen) {
        s.folder = defaultFolder();
        s.folderChosen = true;
    }
    return s.folder;
}

// Caller holds outputMutex. Returns -1 when the file cannot be opened; logging goes on without it.
int errorLogFd(LogState& s) {
    if (s.fd >= 0 || s.openFailed) return s.fd;
    const fs::path& folder = chosenFolder(s);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path path = folder / s.fileName;
    s.fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLogFileMode);
    s.openFailed = s.fd < 0;
    // A file left by an earlier version, or made under a looser umask, is brought to the mode too.
    struct stat st {};
    if (s.fd >= 0 && ::fstat(s.fd, &st) == 0 && (st.st_mode & 07777) != kLogFileMode &&
        st.st_uid == ::geteuid())
        ::fchmod(s.fd, kLogFileMode);
    return s.fd;
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk or closed stream costs the line, never the caller
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void emit(std::string line, bool toTerminal) noexcept {
    try {
        LogState& s = state();
        std::shared_ptr<const Logger::LineListener> listener;
        {
            std::lock_guard lock(s.ringMutex);
            s.ring[s.ringNext] = line;
            s.ringNext = (s.ringNext + 1) % s.ring.size();
            if (s.ringCount < s.ring.size()) ++s.ringCount;
            listener = s.listener;
        }
        line.push_back('\n');
        {
            std::lock_guard lock(s.outputMutex);
            if (toTerminal) writeAll(STDERR_FILENO, line.data(), line.size());
            if (const int fd = errorLogFd(s); fd >= 0) writeAll(fd, line.data(), line.size());
        }
        // A listener that logs gets no call for its own lines, which would never end.
        static thread_local bool inListener = false;
        if (listener && *listener && !inListener) {
            struct Entered {
                Entered() { inListener = true; }
                ~Entered() { inListener = false; }
            } entered;
            line.pop_back();
            (*listener)(line);
        }
    } catch (...) {
        // Logging never fails its caller; a line lost to memory exhaustion or a listener is dropped.
    }
}

void logFormatted(LogLevel level, const char* file, int line, std::string_view marker, std::string message,
                  std::string comment) noexcept {
    try {
        std::string text = currentDate();
        text += ' ';
        text += logLevelName(level);
        text += ' ';
        text += Logger::shortFileName(file);
        text += '(';
        text += std::to_string(line);
        text += "): ";
        text += marker;
        text += message;
        text += " + ";
        text += comment;
        // Debug lines (protocol dumps among them) go to the file only: the terminal shows what a
        // person running the program needs, and the addresses and token it prints.
        emit(std::move(text), level != LogLevel::Debug);
    } catch (...) {
    }
}

}  // namespace

std::atomic<int> detail::logThreshold{static_cast<int>(Logger::kDefaultLevel)};

const char* logLevelName(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Debug:
            return "debug";
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            break;
    }
    return "error";
}

bool parseLogLevel(std::string_view text, LogLevel& level) noexcept {
    for (const LogLevel candidate : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}) {
        if (text == logLevelName(candidate)) {
            level = candidate;
            return true;
        }
    }
    return false;
}

void Logger::log(LogLevel level, const char* file, int line, std::string_view message,
                 std::string_view comment) noexcept {
    if (!isLogged(level)) return;
    try {
        logFormatted(level, file, line, {}, textOf(message), textOf(comment));
    } catch (...) {
    }
}

void Logger::logError(const char* file, int line, const char* message, const char* comment) noexcept {
    if (!isLogged(LogLevel::Error)) return;
    try {
        logFormatted(LogLevel::Error, file, line, {}, textOf(message), textOf(comment));
    } catch (...) {
    }
}

void Logger::logErrorInt(const char* file, int line, const char* message, int comment) noexcept {
    if (!isLogged(LogLevel::Error)) return;
    try {
        logFormatted(LogLevel::Error, file, line, {}, textOf(message), std::to_string(comment));
    } catch (...) {
    }
}

void Logger::logException(const char* file, int line, const char* description, const char* comment) noexcept {
    if (!isLogged(LogLevel::Error)) return;
    try {
        logFormatted(LogLevel::Error, file, line, "ex: ", textOf(description), textOf(comment));
    } catch (...) {
    }
}

std::string Logger::shortFileName(const char* path) {
    if (path == nullptr) return std::string(kMissing);
    std::string_view p(path);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);  // "dir/" names "dir"
    const size_t slash = p.rfind('/');
    if (slash == std::string_view::npos || p.size() == 1) return std::string(p);
    return std::string(p.substr(slash + 1));
}

std::string Logger::getDiagnosticsMessages() {
    LogState& s = state();
    std::lock_guard lock(s.ringMutex);
    std::string out;
    const size_t first = (s.ringNext + s.ring.size() - s.ringCount) % s.ring.size();
    for (size_t i = 0; i < s.ringCount; ++i) {
        out += s.ring[(first + i) % s.ring.size()];
        out += '\n';
    }
    return out;
}

void Logger::setLogFolder(const std::filesystem::path& folder) {
    LogState& s = state();
    std::lock_guard lock(s.outputMutex);
    if (s.folderChosen && s.folder == folder) return;
    closeErrorLog(s);
    s.folder = folder;
    s.folderChosen = true;
}

std::filesystem::path Logger::logFolder() {
    LogState& s = state();
    std::lock_guard lock(s.outputMutex);
    return chosenFolder(s);
}

std::filesystem::path Logger::defaultLogFolder() {
    return defaultFolder();
}

std::filesystem::path Logger::errorLogPath() {
    return logFolder() / kErrorLogName;
}

void Logger::reopenErrorLog() {
    LogState& s = state();
    std::lock_guard lock(s.outputMutex);
    closeErrorLog(s);
}

int Logger::keepRunLogAs(const std::string& name) {
    LogState& s = state();
    std::lock_guard lock(s.outputMutex);
    const fs::path& folder = chosenFolder(s);
    // The descriptor follows the file: the run's last lines land in the kept file.
    if (::rename((folder / s.fileName).c_str(), (folder / name).c_str()) != 0) return errno;
    s.fileName = name;
    return 0;
}

void Logger::setLineListener(LineListener listener) {
    auto next = listener ? std::make_shared<const LineListener>(std::move(listener)) : nullptr;
    LogState& s = state();
    std::lock_guard lock(s.ringMutex);
    s.listener = std::move(next);
}

}  // namespace QNLib
