// The core's logging functions. Every failure in the core is logged through these with the source
// file, the line, a message and a comment, at a level: the logError family writes error lines,
// logWarning, logInfo and logDebug the others. All of them end in QNLib::Logger, which skips a
// line below its level at once and otherwise redacts secrets, formats the line, keeps the last
// lines in memory and writes the line to the log file (and, but for debug lines, to standard
// error). Callable from any thread; none of them throws.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "QNLib/Util/LogLevel.h"

namespace boost::system {
class error_code;
}

namespace QNLib {

// What a person running the recorder wants to know: what it started, what it ended. Nothing that
// repeats while all is well.
void logInfo(const char* file, int line, std::string_view message, std::string_view comment) noexcept;
void logInfoCode(const char* file, int line, std::string_view message, int comment) noexcept;
// Something went wrong that the program works around (a port taken, a service missing).
void logWarning(const char* file, int line, std::string_view message, std::string_view comment) noexcept;
void logWarningCode(const char* file, int line, std::string_view message, int comment) noexcept;
// Detail for finding a fault: protocol exchanges and dumps, written only when the level is
// debug. A caller that builds a costly text asks isDebugLogged() first.
void logDebug(const char* file, int line, std::string_view message, std::string_view comment) noexcept;
void logDebugCode(const char* file, int line, std::string_view message, int comment) noexcept;
// A line at a level the caller works out (a failure that is an error for one caller and detail
// for another).
void logAt(LogLevel level, const char* file, int line, std::string_view message,
           std::string_view comment) noexcept;
inline bool isDebugLogged() noexcept {
    return isLogged(LogLevel::Debug);
}

// A null C string is written as "(null)".
void logError(const char* file, int line, const char* message, const char* comment) noexcept;
void logErrorCode(const char* file, int line, const char* message, int comment) noexcept;
void logErrorString(const char* file, int line, const std::string& message, const char* comment) noexcept;
void logErrorStringCode(const char* file, int line, const std::string& message, int comment) noexcept;
void logErrorNumbers(const char* file, int line, int message, int comment) noexcept;
// The comment is the system error code's value in decimal.
void logErrorSystem(const char* file, int line, const char* message,
                    const boost::system::error_code& ec) noexcept;
// The comment is the system error code's message text.
void logErrorSystemMessage(const char* file, int line, const std::string& message,
                           const boost::system::error_code& ec) noexcept;
// The message is the exception's what().
void logException(const char* file, int line, const std::exception& ex, const char* comment) noexcept;
void logExceptionString(const char* file, int line, const std::exception& ex,
                        const std::string& comment) noexcept;
void logExceptionCode(const char* file, int line, const std::exception& ex, int comment) noexcept;

}  // namespace QNLib
