// Sample times that keep rising across a camera stream's connections, for a stream whose every
// connection stamps its samples on a clock of its own anchored at the arrival of its first sample.
// The last samples of the connection before may carry times somewhat ahead of their arrival (the
// stream's own spacing after a late first sample), so a connection that follows at once would
// start before them and squeeze the pictures of the recording together. A connection's times are
// moved on so that its first sample lies as far after the last one before it as it arrived after
// it.
#pragma once

#include <algorithm>

#include "QNLib/Util/StreamClock.h"

namespace QNLib::Network::InputStreams {

// Used on the service thread only.
class ReconnectTimes {
public:
    // The next sample is the first of a new connection.
    void newConnection() { fresh_ = true; }

    // The time of a sample that arrived at arrival (seconds, the sample times' epoch). Unset
    // (negative) times pass unchanged.
    double place(double time, double arrival) {
        if (time < 0) return time;
        if (fresh_) {
            fresh_ = false;
            // Never more than a stream's clock may lead its arrivals, so that leads do not add up
            // over many connections.
            offset_ = last_ < 0 ? 0.0
                                : std::clamp(last_ + (arrival - lastArrival_) - time, 0.0,
                                             Util::StreamClock::kLeadSeconds);
        }
        const double placed = time + offset_;
        if (placed >= last_) {
            last_ = placed;
            lastArrival_ = arrival;
        }
        return placed;
    }

private:
    bool fresh_ = true;
    double offset_ = 0;
    double last_ = -1;  // the newest time handed out
    double lastArrival_ = 0;
};

}  // namespace QNLib::Network::InputStreams
