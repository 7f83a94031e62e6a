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
    if (ticks < lastTicks_ && static_cast<double>(lastTicks_ - ticks) < rate_) return onStreamClock(ticks);
    const double ahead = onStreamClock(ticks) - arrival;
    const double silence = arrival - lastArrival_ - static_cast<double>(ticks - lastTicks_) / rate_;
    lastArrival_ = arrival;
    if (ticks > lastTicks_ && -ahead > kMaxDeviationSeconds && (backlog_ || silence > kMaxDeviationSeconds)) {
        if (!backlog_) {
            backlog_ = true;
            backlogDelay_ = -ahead;
            backlogChecked_ = arrival;
        } else if (arrival - backlogChecked_ >= kBacklogCheckSeconds) {
            if (backlogDelay_ - -ahead < kBacklogDrainSeconds) {
                backlog_ = false;
                return restart(ticks, arrival);
            }
            backlogDelay_ = -ahead;
            backlogChecked_ = arrival;
        }
        lastTicks_ = ticks;
        last_ = std::max(onStreamClock(ticks), last_);
        return last_;
    }
    backlog_ = false;
    if (ticks < lastTicks_ || std::fabs(ahead) > kMaxDeviationSeconds) return restart(ticks, arrival);
    if (ahead > 0)
        anchorTime_ -= std::min(ahead, kSlewSeconds);
    else if (-ahead > kDelaySeconds)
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
