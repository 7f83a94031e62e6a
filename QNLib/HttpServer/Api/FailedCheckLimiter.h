// The account of failed password checks, which slows guessing down without ever refusing a right
// password. Failures count per remote address and user name together (a key), and only wrong
// passwords and unknown names count, never a request without credentials. A key's first
// freeFailures failures are answered at once; after that each failed answer waits, twice as long
// as the one before, up to maxDelay. The whole process also keeps a budget of failures per
// minute: past it every failed answer waits maxDelay, and checks that can only fail or have
// failed before are made one at a time (PasswordCheckQueue), so that changing the address (behind
// FastCGI a local program names any REMOTE_ADDR) buys no speed. A key is forgotten a window after
// its last failure, and at once after a check of it succeeds.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace QNLib::HttpServer {

struct FailedCheckSettings {
    int freeFailures = 5;
    std::chrono::steady_clock::duration firstDelay = std::chrono::milliseconds(500);
    std::chrono::steady_clock::duration maxDelay = std::chrono::seconds(4);
    std::chrono::steady_clock::duration window = std::chrono::minutes(15);
    // Failed checks per minute of the whole process.
    int processBudget = 100;
};

class FailedCheckLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Settings = FailedCheckSettings;

    explicit FailedCheckLimiter(const Settings& settings = {}) : settings_(settings) {}

    // Counts a failed check of the key; the time its answer is to wait.
    Clock::duration recordFailure(const std::string& address, const std::string& user, Clock::time_point now);
    // A check of the key succeeded: its failures are forgotten.
    void recordSuccess(const std::string& address, const std::string& user);
    // The key's failures within the window.
    int failures(const std::string& address, const std::string& user, Clock::time_point now);
    // More failed checks in the last minute than the process's budget.
    bool overBudget(Clock::time_point now);

    // Keys with failures, for tests and diagnostics.
    size_t trackedKeys() const { return keys_.size(); }
    const Settings& settings() const { return settings_; }

private:
    struct Key {
        int failures = 0;
        Clock::time_point last{};
    };
    static std::string keyOf(const std::string& address, const std::string& user);
    // Drops keys quiet for a window, at most once a minute.
    void sweep(Clock::time_point now);

    Settings settings_;
    std::map<std::string, Key> keys_;
    // The process's failures of the last minute, oldest first.
    std::deque<Clock::time_point> recent_;
    Clock::time_point lastSweep_{};
};

}  // namespace QNLib::HttpServer
