// The process's one error log: formats a line, keeps the last lines in memory for error reports,
// and writes each line to standard error and to error.log in the log folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace QNLib {

// Class operations only; callable from any thread. Messages and comments pass through
// redactSecrets before they are formatted. No operation throws.
class Logger {
public:
    static constexpr int kKeptLines = 50;

    // Receives each formatted line (without its line break) after it is kept and written; set by a
    // higher layer (the viewer's alerts). Called outside the logger's locks, on the logging thread.
    using LineListener = std::function<void(const std::string& line)>;

    Logger() = delete;

    // "<date> <file>(<line>): <message> + <comment>"; a null text is written "(null)".
    static void logError(const char* file, int line, const char* message, const char* comment) noexcept;
    // "<date> <file>(<line>): <message> + <comment in decimal>".
    static void logErrorInt(const char* file, int line, const char* message, int comment) noexcept;
    // "<date> <file>(<line>): ex: <description> + <comment>", for exception handlers.
    static void logException(const char* file, int line, const char* description,
                             const char* comment) noexcept;

    // The last path component of a source path ("a/b/File.cpp" -> "File.cpp").
    static std::string shortFileName(const char* path);
    // The kept lines, oldest first, each followed by "\n".
    static std::string getDiagnosticsMessages();

    // The folder that holds error.log; created when missing. The default is $VISTREL_LOG_DIR when
    // set, else /var/log/Vistrel/ where writable, else Vistrel/log under the user's data folder.
    static void setLogFolder(const std::filesystem::path& folder);
    static std::filesystem::path logFolder();
    // The folder the default setting names, from the environment and the file system's state.
    static std::filesystem::path defaultLogFolder();
    // The error log's path inside the log folder.
    static std::filesystem::path errorLogPath();
    // Closes the error log so that the next line opens it again (after it was renamed or removed).
    static void reopenErrorLog();

    // An empty listener removes the current one.
    static void setLineListener(LineListener listener);
};

}  // namespace QNLib
