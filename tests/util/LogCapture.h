// Collects the lines the logger hands to its listener while a test runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "QNLib/Util/Logger.h"

namespace QNTest {

class LogCapture {
public:
    LogCapture() {
        QNLib::Logger::setLineListener([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { QNLib::Logger::setLineListener({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // How many lines so far contain text.
    size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }
    bool contains(const std::string& text) { return count(text) > 0; }

    // A line without its date and level: "File.cpp(12): message + comment".
    static std::string withoutDate(const std::string& line) {
        if (line.size() < kDateLength) return line;
        const size_t afterLevel = line.find(' ', kDateLength);
        return afterLevel == std::string::npos ? line.substr(kDateLength) : line.substr(afterLevel + 1);
    }
    // The level word after the date ("error", "warning", "info", "debug").
    static std::string levelOf(const std::string& line) {
        if (line.size() < kDateLength) return {};
        return line.substr(kDateLength, line.find(' ', kDateLength) - kDateLength);
    }

private:
    static constexpr size_t kDateLength = sizeof("2015-01-02 03:04:05 +0000 ") - 1;

    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The logger's level for a test's scope, and back to the default after it.
class ScopedLogLevel {
public:
    explicit ScopedLogLevel(QNLib::LogLevel level) { QNLib::Logger::setLevel(level); }
    ~ScopedLogLevel() { QNLib::Logger::setLevel(QNLib::Logger::kDefaultLevel); }
    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;
};

}  // namespace QNTest
