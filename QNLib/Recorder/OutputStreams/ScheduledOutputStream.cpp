/*
 * Samples enter a queue through addSample, and processQueue decides from its front which of them
 * reach the inner stream, testing each sample's own time against the schedules. New samples, event
 * switches and flushes all run that one routine, and checkTimeout does not. While event mode
 * holds, the queue is emptied at once; otherwise a sample waits out the pre-roll. handOn makes the
 * last choice, dropping a JPEG picture whose interval slot is already taken.
 */
#include "QNLib/Recorder/OutputStreams/ScheduledOutputStream.h"

#include <cassert>
#include <cmath>
#include <utility>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::OutputStreams {

namespace {

// Seconds of an interval in ms; 0 (no thinning) when it is below one tick or not a number.
double intervalSeconds(double ms) {
    const double seconds = ms / 1000.0;
    // The interval must come to at least one whole tick, since handOn later divides by it: 40 ms
    // gives 400,000 ticks and stays, 0.00005 ms gives half a tick and becomes 0.
    if (!std::isfinite(seconds) || std::trunc(seconds * static_cast<double>(kTicksPerSecond)) < 1.0)
        return 0.0;
    return seconds;
}

// Util::Time::divide works on 64-bit ticks: times and intervals of up to about 29,000 years.
constexpr double kMaxDivisibleSeconds = 9.0e11;

}  // namespace

ScheduledOutputStream::ScheduledOutputStream(double continuousIntervalMs, double eventIntervalMs,
                                             std::shared_ptr<ScheduleTester> scheduleTester,
                                             std::shared_ptr<ScheduleTester> eventScheduleTester,
                                             std::shared_ptr<IOutputStream> outputStream)
    : outputStream_(std::move(outputStream)),
      scheduleTester_(std::move(scheduleTester)),
      eventScheduleTester_(std::move(eventScheduleTester)),
      continuousInterval_(intervalSeconds(continuousIntervalMs)),
      eventInterval_(intervalSeconds(eventIntervalMs)) {
    assert(scheduleTester_ && eventScheduleTester_ && outputStream_);
}

ScheduledOutputStream::~ScheduledOutputStream() {
    flush();
}

int ScheduledOutputStream::addSample(const AutoVideoSample& sample, bool) {
    if (!sample) return kBadTime;
    const double time = sample->getTime();
    if (!std::isfinite(time) || time < 0) {
        if (!badTimeLogged_) {
            badTimeLogged_ = true;
            logError(__FILE__, __LINE__, "recording gate: sample without a time dropped", "");
        }
        return kBadTime;
    }
    // With the newest at 100, a sample at 99.2 just queues. One at 98.5 first has the old queue
    // decided, and newest_ starts again from the earlier time.
    if (newest_ && time < *newest_ - kStepBackSeconds) {
        flush();
        newest_.reset();
    }
    if (!newest_ || time > *newest_) newest_ = time;
    pending_.push_back(sample);
    processQueue(time, false);
    return 0;
}

void ScheduledOutputStream::checkTimeout(double now) {
    outputStream_->checkTimeout(now);
}

void ScheduledOutputStream::closeFile() {
    flush();
    outputStream_->closeFile();
}

// A repeated state switches nothing but still decides the queue at t. When an event opens, what is
// queued takes the event branch at once, which is how samples from before the event get recorded.
void ScheduledOutputStream::setEventState(bool on, uint64_t ticks) {
    const double t = Util::Time(ticks).toReftime();
    if (on && !eventActive_) {
        eventActive_ = true;
        lastSlot_.reset();
    } else if (!on && eventActive_) {
        eventActive_ = false;
        eventEndTime_ = t;
        lastSlot_.reset();
    }
    processQueue(t, false);
}

void ScheduledOutputStream::flush() {
    if (pending_.empty()) return;
    processQueue(now_ ? *now_ : pending_.back()->getTime(), true);
}

bool ScheduledOutputStream::inEventMode(double now) const {
    return eventActive_ || eventEndTime_ + postEvent_ > now;
}

void ScheduledOutputStream::processQueue(double now, bool all) {
    now_ = now;
    while (!pending_.empty()) {
        const double ts = pending_.front()->getTime();
        // Event mode is judged at now, not at the sample's time, so samples from before the event
        // count too. One outside the event schedule can still pass by the recording schedule.
        if (inEventMode(now)) {
            const AutoVideoSample s = std::move(pending_.front());
            pending_.pop_front();
            if (isIn(*eventScheduleTester_, ts))
                handOn(s, eventInterval_);
            else if (isIn(*scheduleTester_, ts))
                handOn(s, continuousInterval_);
            continue;
        }
        if (!all && ts + preBuffer_ > now) break;  // younger than the pre-roll: it and all after it wait
        const AutoVideoSample s = std::move(pending_.front());
        pending_.pop_front();
        if (isIn(*scheduleTester_, ts)) handOn(s, continuousInterval_);
    }
    outputStream_->checkTimeout(now);
}

bool ScheduledOutputStream::isIn(const ScheduleTester& tester, double sampleTime) {
    return tester.isIn(Util::Time::fromReftime(sampleTime).getTicks());
}

void ScheduledOutputStream::handOn(const AutoVideoSample& sample, double interval) {
    const int type = sample->sampleType();
    if (type == stAudio) {
        // Audio never takes a picture's slot: blocks come many times per interval, and one in a
        // new slot before its first picture would drop that picture.
        outputStream_->addSample(sample, eventActive_);
        return;
    }
    // With an interval of 0.5 s, JPEG pictures at 10.2 and 10.4 both fall in slot 20 and the
    // second is dropped; 10.5 opens slot 21. H.264 samples pass whatever their slot.
    std::optional<int64_t> slot;
    const double ts = sample->getTime();
    if (interval > 0 && ts < kMaxDivisibleSeconds && interval < kMaxDivisibleSeconds)
        slot = Util::Time::divide(ts, interval).quotient;
    if (type == stJPEG && slot && slot == lastSlot_) return;  // one picture per interval
    outputStream_->addSample(sample, eventActive_);
    lastSlot_ = slot;
}

}  // namespace QNLib::Network::OutputStreams
