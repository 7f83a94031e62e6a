// The process's one log: formats a line, keeps the last lines in memory for error reports, and
// writes each line to error.log in the log folder and (below the debug level) to standard error.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "QNLib/Util/LogLevel.h"

namespace QNLib {

// Class operations only; callable from any thread. A line at or above the level is redacted by
// redactSecrets, made one line (control characters escaped) and formatted; a line below it costs
// one atomic load and nothing else. No operation throws.
class Logger {
public:
    static constexpr int kKeptLines = 50;
    static constexpr LogLevel kDefaultLevel = LogLevel::Info;

    // Receives each formatted line (without its line break) after it is kept and written; set by a
    // higher layer (the viewer's alerts). Called outside the logger's locks, on the logging thread.
    using LineListener = std::function<void(const std::string& line)>;

    Logger() = delete;

    static void setLevel(LogLevel level) noexcept {
        detail::logThreshold.store(static_cast<int>(level), std::memory_order_relaxed);
    }
    static LogLevel level() noexcept {
        return static_cast<LogLevel>(detail::logThreshold.load(std::memory_order_relaxed));
    }
    static bool isLogged(LogLevel level) noexcept { return QNLib::isLogged(level); }

    // "<date> <level> <file>(<line>): <message> + <comment>".
    static void log(LogLevel level, const char* file, int line, std::string_view message,
                    std::string_view comment) noexcept;
    // Error lines from C texts; a null text, or one that is not UTF-8, is written "(null)".
    static void logError(const char* file, int line, const char* message, const char* comment) noexcept;
    // An error line whose comment is the integer in decimal.
    static void logErrorInt(const char* file, int line, const char* message, int comment) noexcept;
    // "<date> error <file>(<line>): ex: <description> + <comment>", for exception handlers.
    static void logException(const char* file, int line, const char* description,
                             const char* comment) noexcept;

    // The last path component of a source path ("a/b/File.cpp" -> "File.cpp").
    static std::string shortFileName(const char* path);
    // The kept lines, oldest first, each followed by "\n".
    static std::string getDiagnosticsMessages();

    // The folder that holds error.log; created when missing. The default is $VISTREL_LOG_DIR when
    // set, else /var/log/Vistrel/ where writable, else Vistrel/log under the user's data folder.
    // Programs with a data folder of their own set <data folder>/log.
    static void setLogFolder(const std::filesystem::path& folder);
    static std::filesystem::path logFolder();
    // The folder the default setting names, from the environment and the file system's state.
    static std::filesystem::path defaultLogFolder();
    // The error log's path inside the log folder.
    static std::filesystem::path errorLogPath();
    // Closes the log file so that the next line opens error.log again (after it was renamed or
    // removed, or when a new run begins).
    static void reopenErrorLog();
    // Ends the run's log: error.log is renamed to name in the same folder, and the lines that
    // still come (the end of the run) are written there too, never to a new error.log; the next
    // run (or reopenErrorLog) begins a new error.log. 0, or the rename's errno, in which case the
    // lines go on into error.log.
    static int keepRunLogAs(const std::string& name);

    // An empty listener removes the current one.
    static void setLineListener(LineListener listener);
};

}  // namespace QNLib
