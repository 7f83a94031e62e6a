// Logging functions: a plain writer to standard error. The full logger (kept lines, error log,
// redaction) replaces this file.
#include "QNLib/Util/Log.h"

#include <boost/system/error_code.hpp>
#include <cstdio>
#include <string>

namespace QNLib {
namespace {
void writeLine(const char* file, int line, const std::string& message, const std::string& comment) {
    std::fprintf(stderr, "%s(%d): %s + %s\n", file ? file : "(null)", line, message.c_str(), comment.c_str());
}
std::string text(const char* s) { return s ? s : "(null)"; }
}  // namespace

void logInfo(const char*, int, const std::string&, const std::string&) {}
void logInfoCode(const char*, int, const std::string&, int) {}
void logError(const char* file, int line, const char* message, const char* comment) {
    writeLine(file, line, text(message), text(comment));
}
void logErrorCode(const char* file, int line, const char* message, int comment) {
    writeLine(file, line, text(message), std::to_string(comment));
}
void logErrorString(const char* file, int line, const std::string& message, const char* comment) {
    writeLine(file, line, message, text(comment));
}
void logErrorStringCode(const char* file, int line, const std::string& message, int comment) {
    writeLine(file, line, message, std::to_string(comment));
}
void logErrorNumbers(const char* file, int line, int message, int comment) {
    writeLine(file, line, std::to_string(message), std::to_string(comment));
}
void logErrorSystem(const char* file, int line, const char* message, const boost::system::error_code& ec) {
    writeLine(file, line, text(message), std::to_string(ec.value()));
}
void logErrorSystemMessage(const char* file, int line, const std::string& message,
                           const boost::system::error_code& ec) {
    writeLine(file, line, message, ec.message());
}
void logException(const char* file, int line, const std::exception& ex, const char* comment) {
    writeLine(file, line, ex.what(), text(comment));
}
void logExceptionString(const char* file, int line, const std::exception& ex, const std::string& comment) {
    writeLine(file, line, ex.what(), comment);
}
void logExceptionCode(const char* file, int line, const std::exception& ex, int comment) {
    writeLine(file, line, ex.what(), std::to_string(comment));
}
}  // namespace QNLib
