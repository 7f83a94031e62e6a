#include "QNLib/HttpServer/Api/FailedCheckLimiter.h"

#include <algorithm>

namespace QNLib::HttpServer {
namespace {

constexpr FailedCheckLimiter::Clock::duration kBudgetWindow = std::chrono::minutes(1);

}  // namespace

std::string FailedCheckLimiter::keyOf(const std::string& address, const std::string& user) {
    // A NUL cannot occur in an address, so no two pairs give one key.
    std::string key = address;
    key += '\0';
    key += user;
    return key;
}

FailedCheckLimiter::Clock::duration FailedCheckLimiter::recordFailure(const std::string& address,
                                                                      const std::string& user,
                                                                      Clock::time_point now) {
    sweep(now);
    Key& key = keys_[keyOf(address, user)];
    if (key.failures > 0 && now - key.last >= settings_.window) key.failures = 0;
    ++key.failures;
    key.last = now;
    recent_.push_back(now);
    Clock::duration delay = Clock::duration::zero();
    if (key.failures > settings_.freeFailures) {
        delay = settings_.firstDelay;
        for (int i = settings_.freeFailures + 1; i < key.failures && delay < settings_.maxDelay; ++i) delay *= 2;
        delay = std::min(delay, settings_.maxDelay);
    }
    if (overBudget(now)) delay = settings_.maxDelay;
    return delay;
}

void FailedCheckLimiter::recordSuccess(const std::string& address, const std::string& user) {
    keys_.erase(keyOf(address, user));
}

int FailedCheckLimiter::failures(const std::string& address, const std::string& user, Clock::time_point now) {
    const auto it = keys_.find(keyOf(address, user));
    if (it == keys_.end() || now - it->second.last >= settings_.window) return 0;
    return it->second.failures;
}

bool FailedCheckLimiter::overBudget(Clock::time_point now) {
    while (!recent_.empty() && recent_.front() <= now - kBudgetWindow) recent_.pop_front();
    return recent_.size() > static_cast<size_t>(settings_.processBudget);
}

void FailedCheckLimiter::sweep(Clock::time_point now) {
    if (now - lastSweep_ < kBudgetWindow) return;
    lastSweep_ = now;
    for (auto it = keys_.begin(); it != keys_.end();)
        it = now - it->second.last >= settings_.window ? keys_.erase(it) : std::next(it);
}

}  // namespace QNLib::HttpServer
