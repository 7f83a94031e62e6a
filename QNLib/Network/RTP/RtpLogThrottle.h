// Keeps a stream's packet-level complaints from flooding the log: the first line of each kind is
// written, later ones are counted and the count is written at most once a minute.
#pragma once

#include <map>

namespace QNLib::Network::RTP {

// One per stream, used on its thread. Kinds are told apart by an address (the message text).
class LogThrottle {
public:
    static constexpr double kIntervalSeconds = 60.0;

    // Whether a line of this kind is to be written at `now` (seconds, any steady epoch). The first
    // of a kind is; the others are held back until kIntervalSeconds have passed since the last
    // line of the kind, and the one that then passes gives in held the number of lines it stands
    // for beyond itself (0 for the first line).
    bool allow(const void* kind, double now, int& held);

private:
    struct Entry {
        double lastLine = 0;
        int held = 0;
    };
    std::map<const void*, Entry> entries_;
};

inline bool LogThrottle::allow(const void* kind, double now, int& held) {
    const auto [it, first] = entries_.try_emplace(kind);
    Entry& entry = it->second;
    held = 0;
    if (first) {
        entry.lastLine = now;
        return true;
    }
    if (now - entry.lastLine < kIntervalSeconds) {
        ++entry.held;
        return false;
    }
    held = entry.held;
    entry.held = 0;
    entry.lastLine = now;
    return true;
}

}  // namespace QNLib::Network::RTP
