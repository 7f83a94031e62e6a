// Sample times from a stream's own clock (RTP timestamps, container time stamps), held to the
// wall clock. Stamping each picture on arrival records the network's jitter: a picture that waits
// for a busy thread lands next to the one after it, and a burst after a stall plays as a freeze
// followed by a fast run. The stream's clock gives the spacing the camera meant; the wall clock
// stays the reference, so times never drift away from "now".
#pragma once

#include <cstdint>

namespace QNLib::Util {

class StreamClock {
public:
    // Further behind the arrival time than this (ahead: kMaxLeadSeconds), the stream's clock is
    // given up and the time taken again from the arrival: a new time base, a long stall, a clock
    // that cannot be followed.
    static constexpr double kMaxDeviationSeconds = 2.0;
    // The most a time is moved towards the arrival per sample, so that the spacing changes by a
    // few per cent at most.
    static constexpr double kSlewSeconds = 0.002;
    // A time this far behind its arrival is left alone: the network's delay, not a slow clock;
    // and as far ahead of it: a first sample that came late (a busy thread, a burst), not a fast
    // clock. Slowed down for it, the stream's spacing would shrink for many seconds, and players
    // that show pictures at the stream's rate would meet two pictures in one slot.
    static constexpr double kDelaySeconds = 0.25;
    // A time up to this far ahead of its arrival is left alone too: a server that sends what it
    // holds at once when a session starts (VLC sends most of a second) gives its stream that lead
    // for good, and slowed down to the arrivals the stream would lose its own spacing for many
    // seconds. Only a clock that runs on ahead past it is slowed.
    static constexpr double kLeadSeconds = 1.0;
    // Ahead of the arrivals the clock is given up only this far out: as far past the lead it may
    // keep as the dead band lies from kMaxDeviationSeconds, so that a burst after a stall has as
    // much room before a new anchor (which would step the times back) as it ever had.
    static constexpr double kMaxLeadSeconds = kLeadSeconds + kMaxDeviationSeconds - kDelaySeconds;
    // A sample that comes after a silence this much longer than the stream's own step opens a
    // backlog: what the camera sent during a stall, arriving at once. Its pictures keep the
    // stream's times, behind their arrival, as long as the backlog drains: every
    // kBacklogCheckSeconds of arrivals the delay must shrink by kBacklogDrainSeconds, or the
    // time is taken again from the arrival (a camera that paused its clock).
    static constexpr double kBacklogCheckSeconds = 1.0;
    static constexpr double kBacklogDrainSeconds = 0.1;
    // This many restarts within kRestartWindowSeconds and the stream is stamped on arrival.
    static constexpr int kMaxRestarts = 3;
    static constexpr double kRestartWindowSeconds = 60.0;

    // ticksPerSecond: the stream clock's rate (90000 for RTP video, 8000 for G.711); a rate that is
    // not positive stamps every sample on arrival.
    explicit StreamClock(double ticksPerSecond);

    // The time of a sample with these ticks that arrived at `arrival` (seconds, any epoch). Samples
    // with the ticks of the one before (the NAL units of one picture) get its time. A sample whose
    // ticks lie less than a second behind the latest (a picture sent ahead of the ones it
    // follows: B-frames in decoding order) gets its own presentation time, before the latest
    // one's. Otherwise times do not step back, except when the clock is given up after running
    // ahead.
    double stamp(int64_t ticks, double arrival);
    // RTP's 32-bit timestamps, unwrapped against the one before.
    double stampRtp(uint32_t timestamp, double arrival);

    // Forgets the stream: the next sample starts again from its arrival.
    void reset();

    // True once the stream's clock was given up too often: from then on samples carry their
    // arrival.
    bool stampsOnArrival() const { return onArrival_; }

private:
    double restart(int64_t ticks, double arrival);
    // Takes the time again from this sample's arrival.
    double anchor(int64_t ticks, double arrival);
    double onStreamClock(int64_t ticks) const {
        return anchorTime_ + static_cast<double>(ticks - anchorTicks_) / rate_;
    }

    double rate_;
    bool started_ = false;
    bool onArrival_ = false;
    // The time is anchorTime_ plus the stream's seconds since anchorTicks_; slewing moves the
    // anchor's time.
    int64_t anchorTicks_ = 0;
    double anchorTime_ = 0;
    int64_t lastTicks_ = 0;  // the latest ticks so far (decoding order may go back from them)
    double last_ = 0;
    double lastArrival_ = 0;
    // The most a picture's ticks lay behind the latest (B-frames): the time a picture sent ahead
    // of them may be ahead of its arrival without slowing the clock.
    double reorderLead_ = 0;
    // A backlog is draining: the delay behind the arrival when it was last checked, and when.
    bool backlog_ = false;
    double backlogDelay_ = 0;
    double backlogChecked_ = 0;
    uint32_t lastRtp_ = 0;
    int64_t rtpTicks_ = 0;
    int restarts_ = 0;
    double firstRestart_ = 0;
};

}  // namespace QNLib::Util
