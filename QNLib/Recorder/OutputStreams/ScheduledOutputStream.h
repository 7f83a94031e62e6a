// The recording gate of a camera: holds the last 3 s of samples, records continuously inside the
// recording schedule and around events inside the event schedule, and thins JPEG pictures to the
// camera's frame interval, before the samples reach the camera's file output stream.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Recorder/OutputStreams/IOutputStream.h"
#include "QNLib/Recorder/Schedule/ScheduleTester.h"

namespace QNLib::Network::OutputStreams {

// Every time inside is a sample time (seconds since 2001-01-01); event times come in as ticks.
// Service thread only (the camera graph calls it); no locks.
class ScheduledOutputStream : public IOutputStream {
public:
    // Intervals in ms: ContinuousRecordingFramerateMilliseconds (72) and
    // EventRecordingFramerateMilliseconds (73). One below a 100-ns tick (a missing, "0" or
    // negative setting) means no thinning. All three pointers must be present.
    ScheduledOutputStream(double continuousIntervalMs, double eventIntervalMs,
                          std::shared_ptr<ScheduleTester> scheduleTester,
                          std::shared_ptr<ScheduleTester> eventScheduleTester,
                          std::shared_ptr<IOutputStream> outputStream);
    // Hands on what is still queued, by the rules of flush; the inner stream closes its own file.
    ~ScheduledOutputStream() override;

    // Queues the sample and decides what is due. event is not used: the gate's own event state
    // marks what it hands on. 0, or kBadTime for a sample without a usable time (dropped, as the
    // file stream would drop it).
    static constexpr int kBadTime = -1;
    int addSample(const AutoVideoSample& sample, bool event) override;
    // Forwarded to the inner stream.
    void checkTimeout(double now) override;
    // flush, then the inner stream closes its file: nothing the schedules admit is lost at a stop.
    void closeFile() override;

    // An event opened (on) or ended at ticks; the graph ends it with the current time when it
    // closes its stream.
    void setEventState(bool on, uint64_t ticks);
    // Decides every queued sample at once, as if each were older than the 3 s pre-roll, by the
    // same schedule and thinning rules.
    void flush();

    bool isEventActive() const { return eventActive_; }
    size_t pendingCount() const { return pending_.size(); }

private:
    // A time step back larger than this (a camera or wall clock set back) decides the queue first,
    // so that samples of the later time never hold the queue.
    static constexpr double kStepBackSeconds = 1.0;

    void processQueue(double now, bool all);
    bool inEventMode(double now) const;
    void handOn(const AutoVideoSample& sample, double interval);
    static bool isIn(const ScheduleTester& tester, double sampleTime);

    std::shared_ptr<IOutputStream> outputStream_;
    std::shared_ptr<ScheduleTester> scheduleTester_;
    std::shared_ptr<ScheduleTester> eventScheduleTester_;
    double continuousInterval_;  // seconds
    double eventInterval_;       // seconds
    double preBuffer_ = 3.0;
    double postEvent_ = 3.0;
    bool eventActive_ = false;
    std::deque<AutoVideoSample> pending_;  // oldest first
    double eventEndTime_ = 0.0;
    // The interval slot of the last picture handed on; none after a switch, so the first picture
    // after it always goes.
    std::optional<int64_t> lastSlot_;
    std::optional<double> now_;     // the last current time the queue was decided at
    std::optional<double> newest_;  // the newest sample time queued
    bool badTimeLogged_ = false;
};

}  // namespace QNLib::Network::OutputStreams
