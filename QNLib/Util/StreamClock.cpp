// Sample times from a stream's own clock, held to the wall clock.
#include "QNLib/Util/StreamClock.h"

#include <algorithm>
#include <cmath>

namespace QNLib::Util {

StreamClock::StreamClock(double ticksPerSecond) : rate_(ticksPerSecond) {
    reset();
}

void StreamClock::reset() {
    started_ = false;
    reorderLead_ = 0;
    onArrival_ = !(rate_ > 0);
    restarts_ = 0;
}

double StreamClock::stampRtp(uint32_t timestamp, double arrival) {
    // The difference read as signed 32 bits: a wrap goes on forwards, a small step back stays one.
    rtpTicks_ = started_ ? rtpTicks_ + static_cast<int32_t>(timestamp - lastRtp_) : timestamp;
    lastRtp_ = timestamp;
    return stamp(rtpTicks_, arrival);
}

double StreamClock::stamp(int64_t ticks, double arrival) {
    if (onArrival_) return arrival;
    if (!started_) {
        started_ = true;
        return anchor(ticks, arrival);
    }
    if (ticks == lastTicks_) return last_;
    // A picture sent before the ones it is shown after: its own time, and the clock stays.
    if (ticks < lastTicks_ && static_cast<double>(lastTicks_ - ticks) < rate_) {
        reorderLead_ = std::max(reorderLead_, static_cast<double>(lastTicks_ - ticks) / rate_);
        return onStreamClock(ticks);
    }
    const double ahead = onStreamClock(ticks) - arrival;
    // How much longer than the stream's own step the wait for this sample was (negative: it came
    // sooner, as a burst's samples do).
    const double silence = arrival - lastArrival_ - static_cast<double>(ticks - lastTicks_) / rate_;
    lastArrival_ = arrival;
    // A backlog drains without slewing until it is down to the network's delay: slewed forward
    // while the pictures still come faster than the stream's pace, the times would run ahead of
    // the live pictures after it and be slewed back again.
    const bool opensBacklog = -ahead > kMaxDeviationSeconds && silence > kMaxDeviationSeconds;
    if (ticks > lastTicks_ && (opensBacklog || (backlog_ && -ahead > kDelaySeconds))) {
        bool draining = true;
        if (!backlog_) {
            backlog_ = true;
            backlogDelay_ = -ahead;
            backlogChecked_ = arrival;
        } else if (arrival - backlogChecked_ >= kBacklogCheckSeconds) {
            draining = backlogDelay_ - -ahead >= kBacklogDrainSeconds;
            backlogDelay_ = -ahead;
            backlogChecked_ = arrival;
        }
        if (draining) {
            lastTicks_ = ticks;
            last_ = std::max(onStreamClock(ticks), last_);
            return last_;
        }
        // Not catching up: a camera whose clock stood still; near enough, slewed as ever.
    }
    backlog_ = false;
    if (ticks < lastTicks_ || ahead > kMaxLeadSeconds || -ahead > kMaxDeviationSeconds)
        return restart(ticks, arrival);
    // Pictures sent ahead of the ones shown before them arrive before their time by as much.
    if (ahead > reorderLead_ + kLeadSeconds)
        anchorTime_ -= std::min(ahead - reorderLead_ - kLeadSeconds, kSlewSeconds);
    else if (-ahead > kDelaySeconds && silence >= 0)
        // Behind: a clock slower than the arrivals. Not within a burst, which catches up by itself.
        anchorTime_ += std::min(-ahead - kDelaySeconds, kSlewSeconds);
    const double time = std::max(onStreamClock(ticks), last_);
    lastTicks_ = ticks;
    last_ = time;
    return time;
}

double StreamClock::restart(int64_t ticks, double arrival) {
    if (restarts_ == 0 || arrival - firstRestart_ > kRestartWindowSeconds) {
        restarts_ = 0;
        firstRestart_ = arrival;
    }
    if (++restarts_ >= kMaxRestarts) {
        onArrival_ = true;
        return arrival;
    }
    return anchor(ticks, arrival);
}

double StreamClock::anchor(int64_t ticks, double arrival) {
    anchorTicks_ = ticks;
    anchorTime_ = arrival;
    lastTicks_ = ticks;
    last_ = arrival;
    lastArrival_ = arrival;
    backlog_ = false;
    return arrival;
}

}  // namespace QNLib::Util
