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

    // A line without its date: "File.cpp(12): message + comment".
    static std::string withoutDate(const std::string& line) {
        constexpr size_t kDateLength = sizeof("2015-01-02 03:04:05 +0000 ") - 1;
        return line.size() < kDateLength ? line : line.substr(kDateLength);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace QNTest
