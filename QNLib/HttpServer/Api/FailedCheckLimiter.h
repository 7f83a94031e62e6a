// Keeps the cost of wrong passwords off the service thread: every password check costs a slow
// hash, so an address with more than kMaxFailures failed checks within kWindow is refused without
// any check for the next kWindow. Addresses are forgotten a window after their last failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace QNLib::HttpServer {

class FailedCheckLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxFailures = 20;
    static constexpr Clock::duration kWindow = std::chrono::minutes(1);

    // True while the address is refused unchecked.
    bool isBlocked(const std::string& address, Clock::time_point now);
    // Counts a failed check; true when it starts the address's block (the caller logs that once).
    bool recordFailure(const std::string& address, Clock::time_point now);

    // Addresses with failures or a block, for tests and diagnostics.
    size_t trackedAddresses() const { return addresses_.size(); }

private:
    struct Address {
        std::deque<Clock::time_point> failures;  // within the last window, oldest first
        Clock::time_point blockedUntil{};
    };
    // Drops addresses that have neither a failure in the window nor a block, at most once a window.
    void sweep(Clock::time_point now);

    std::map<std::string, Address> addresses_;
    Clock::time_point lastSweep_{};
};

}  // namespace QNLib::HttpServer
