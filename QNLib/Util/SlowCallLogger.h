// A scope guard that logs an error line when the scope it guards took 4 seconds or more: recorder
// and storage operations run under it so that a stalled disk or peer shows in the error log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace QNLib {

class SlowCallLogger {
public:
    // Wall-clock seconds; replaceable so that tests need not wait.
    using Clock = std::function<std::int64_t()>;
    static constexpr std::int64_t kSlowSeconds = 4;

    // Logs "slow(<seconds>)" with the name as comment at the end of the scope when it was slow.
    SlowCallLogger(const char* file, int line, std::string_view name) noexcept;
    SlowCallLogger(const char* file, int line, std::string_view name, Clock clock) noexcept;
    ~SlowCallLogger();

    SlowCallLogger(const SlowCallLogger&) = delete;
    SlowCallLogger& operator=(const SlowCallLogger&) = delete;

private:
    const char* file_;
    int line_;
    std::string name_;
    Clock clock_;
    std::int64_t start_ = 0;
    bool started_ = false;  // false when the clock failed: then nothing is logged
};

}  // namespace QNLib
