// The core's logging functions, each a thin conversion in front of Logger.
#include "QNLib/Util/Log.h"

#include <boost/system/error_code.hpp>
#include <string>

#include "QNLib/Util/Logger.h"

namespace QNLib {

namespace {

// Shared by the three integer-comment loggers that take their message as a view. The number
// becomes text here because Logger::log takes the comment as a view too.
void logCode(LogLevel level, const char* file, int line, std::string_view message, int comment) noexcept {
    // Logger::log tests the level again; testing first saves building the decimal text for a line
    // that would be dropped.
    if (!Logger::isLogged(level)) return;
    // std::to_string may throw on allocation, and an exception leaving a noexcept function ends
    // the process, so the line is given up instead.
    try {
        Logger::log(level, file, line, message, std::to_string(comment));
    } catch (...) {
    }
}

}  // namespace

// The views go straight through with nothing allocated, and Logger::log is itself noexcept, so
// neither a level test nor a try block is needed here.
void logInfo(const char* file, int line, std::string_view message, std::string_view comment) noexcept {
    Logger::log(LogLevel::Info, file, line, message, comment);
}

void logInfoCode(const char* file, int line, std::string_view message, int comment) noexcept {
    logCode(LogLevel::Info, file, line, message, comment);
}

void logWarning(const char* file, int line, std::string_view message, std::string_view comment) noexcept {
    Logger::log(LogLevel::Warning, file, line, message, comment);
}

void logWarningCode(const char* file, int line, std::string_view message, int comment) noexcept {
    logCode(LogLevel::Warning, file, line, message, comment);
}

void logAt(LogLevel level, const char* file, int line, std::string_view message,
           std::string_view comment) noexcept {
    Logger::log(level, file, line, message, comment);
}

void logDebug(const char* file, int line, std::string_view message, std::string_view comment) noexcept {
    Logger::log(LogLevel::Debug, file, line, message, comment);
}

void logDebugCode(const char* file, int line, std::string_view message, int comment) noexcept {
    logCode(LogLevel::Debug, file, line, message, comment);
}

void logError(const char* file, int line, const char* message, const char* comment) noexcept {
    Logger::logError(file, line, message, comment);
}

// Logger::logErrorInt converts the number after its own level test, so this needs none of
// logCode's precautions.
void logErrorCode(const char* file, int line, const char* message, int comment) noexcept {
    Logger::logErrorInt(file, line, message, comment);
}

// The message travels as a C string, so one with an embedded zero byte is logged only up to that
// byte.
void logErrorString(const char* file, int line, const std::string& message, const char* comment) noexcept {
    Logger::logError(file, line, message.c_str(), comment);
}

void logErrorStringCode(const char* file, int line, const std::string& message, int comment) noexcept {
    Logger::logErrorInt(file, line, message.c_str(), comment);
}

// Here the message is a number as well and is converted before Logger's own test, hence the level
// test and the try block. The temporary string lives until the call returns, so its pointer stays
// valid throughout.
void logErrorNumbers(const char* file, int line, int message, int comment) noexcept {
    if (!Logger::isLogged(LogLevel::Error)) return;
    try {
        Logger::logErrorInt(file, line, std::to_string(message).c_str(), comment);
    } catch (...) {
    }
}

// Only the number is written, not its category: 2 is "no such file" in the system category but end
// of file among Asio's own errors.
void logErrorSystem(const char* file, int line, const char* message,
                    const boost::system::error_code& ec) noexcept {
    Logger::logErrorInt(file, line, message, ec.value());
}

void logErrorSystemMessage(const char* file, int line, const std::string& message,
                           const boost::system::error_code& ec) noexcept {
    // ec.message() builds a string and may throw, so it is called only for a line that will be
    // written, and inside the try block.
    if (!Logger::isLogged(LogLevel::Error)) return;
    try {
        Logger::logError(file, line, message.c_str(), ec.message().c_str());
    } catch (...) {
    }
}

// Goes through logError rather than Logger::logException, so the line carries no "ex: " marker.
void logException(const char* file, int line, const std::exception& ex, const char* comment) noexcept {
    Logger::logError(file, line, ex.what(), comment);
}

void logExceptionString(const char* file, int line, const std::exception& ex,
                        const std::string& comment) noexcept {
    Logger::logError(file, line, ex.what(), comment.c_str());
}

void logExceptionCode(const char* file, int line, const std::exception& ex, int comment) noexcept {
    Logger::logErrorInt(file, line, ex.what(), comment);
}

}  // namespace QNLib
