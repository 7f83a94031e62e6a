#include "QNLib/HttpServer/Api/FailedCheckLimiter.h"

namespace QNLib::HttpServer {

bool FailedCheckLimiter::isBlocked(const std::string& address, Clock::time_point now) {
    const auto it = addresses_.find(address);
    return it != addresses_.end() && now < it->second.blockedUntil;
}

bool FailedCheckLimiter::recordFailure(const std::string& address, Clock::time_point now) {
    sweep(now);
    Address& entry = addresses_[address];
    if (now < entry.blockedUntil) return false;
    while (!entry.failures.empty() && entry.failures.front() <= now - kWindow) entry.failures.pop_front();
    entry.failures.push_back(now);
    if (entry.failures.size() <= static_cast<size_t>(kMaxFailures)) return false;
    entry.failures.clear();
    entry.blockedUntil = now + kWindow;
    return true;
}

void FailedCheckLimiter::sweep(Clock::time_point now) {
    if (now - lastSweep_ < kWindow) return;
    lastSweep_ = now;
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        const Address& entry = it->second;
        const bool active =
            now < entry.blockedUntil || (!entry.failures.empty() && entry.failures.back() > now - kWindow);
        it = active ? std::next(it) : addresses_.erase(it);
    }
}

}  // namespace QNLib::HttpServer
