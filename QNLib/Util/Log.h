// The core's logging functions: one error log with one level. Every failure in the core is
// logged through these with the source file, the line, a message and a comment; all of them end
// in QNLib::Logger, which redacts secrets, formats the line, keeps the last lines in memory and
// writes the line to standard error and to the service error log. Callable from any thread; none
// of them throws.
#pragma once

#include <exception>
#include <string>

namespace boost::system {
class error_code;
}

namespace QNLib {

// Informational lines: they leave no trace at all.
void logInfo(const char* file, int line, const std::string& message, const std::string& comment) noexcept;
void logInfoCode(const char* file, int line, const std::string& message, int comment) noexcept;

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
