// GET /qnnvr/video/rec/video/<id>: a camera's recordings played to the client as a multipart
// media stream at a speed (backwards for a negative one), paced by one timer of the handler for
// every playback, which sleeps until the next part is due; DELETE on the same path removes a span of the
// camera's recordings. Runs on the service thread; the clock and the timer are given, so that tests drive the
// pacing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <boost/system/error_code.hpp>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/HttpServer/Streamers/RecPullVideoStreamer.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::Recorder::CRUD {
class IRecImage;
}

namespace QNLib::HttpServer {

// A one-shot timer: wait calls handler once on the loop after delay, with operation_aborted when
// the timer is destroyed first. One wait at a time.
class IPacingTimer {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;
    virtual ~IPacingTimer() = default;
    virtual void wait(std::chrono::microseconds delay, Handler handler) = 0;
};
using PacingTimerFactory = std::function<std::unique_ptr<IPacingTimer>()>;
// Deadline timers on the loop.
PacingTimerFactory loopPacingTimers(BoostIoServicePtr loop);
// The wall clock in seconds since 2001-01-01 UTC.
using PlaybackClock = std::function<double()>;
double wallClockSeconds();

class RecVideoPullCRUD : public BaseCrud {
public:
    // How soon a playback that could not send is tried again: one whose connection is full, one
    // waiting for the pictures of its key frames (which reads a sample at each try).
    static constexpr std::chrono::milliseconds kHeldRetry{10};
    static constexpr std::chrono::milliseconds kTranscodingRetry{2};
    // The longest sleep: a clock set back, or a very slow speed, is looked at again after it.
    static constexpr std::chrono::milliseconds kLongestWait{500};

    // One playback: when its next sample is due (wall clock), its speed (never 0), the recording
    // time after which it ends (seconds since 2001; 0 or less for none) and its streamer.
    struct PullStreamEntry {
        double nextSendTime = 0;
        double speed = 1;
        double endLimit = -1;
        std::shared_ptr<Streamers::RecPullVideoStreamer> streamer;
        bool held = false;  // its last try sent nothing: tried again after a retry delay
    };

    // recordings outlives the handler. settings go to every streamer (their loop is the
    // transcoders').
    RecVideoPullCRUD(Recorder::CRUD::IRecImage* recordings, PacingTimerFactory timers, PlaybackClock clock,
                     Streamers::PullStreamSettings settings = {});
    ~RecVideoPullCRUD() override;

    // "start" (RFC 3339, required), "duration" (seconds), "speed" (default 1, 0 plays as 1, a
    // negative one backwards), "h264" (an integer: non-zero sends H.264 parts), "audio" (an
    // integer, read only). Refusals: "unexpected device ID.", "missing start", "recorded video is
    // not available"; values that do not convert throw (a speed so small that its reciprocal is
    // not finite included). On success the stream head is written and the playback paced.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    // "start" and "end" (RFC 3339, required): the camera's recordings wholly inside the span and
    // its events in it. A time that does not read throws and removes nothing.
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

    // A playback made elsewhere (tests), due now.
    void addPlayback(std::shared_ptr<Streamers::RecPullVideoStreamer> streamer, double speed,
                     double endLimit);
    // The timer's expiry: every due playback sends at most one sample; ended ones are dropped.
    // The timer is then set for the playback due first.
    void onTick(const boost::system::error_code& error);

    const std::vector<PullStreamEntry>& playbacks() const { return entries_; }
    bool timerArmed() const { return timer_ != nullptr; }

private:
    void setTimer(std::chrono::microseconds delay);
    // How long until the first playback is due, from now on the playback clock.
    std::chrono::microseconds nextWait(double now) const;

    Recorder::CRUD::IRecImage* recordings_;
    PacingTimerFactory timers_;
    PlaybackClock clock_;
    Streamers::PullStreamSettings settings_;
    std::vector<PullStreamEntry> entries_;
    std::unique_ptr<IPacingTimer> timer_;
    // Expires with the handler, so that a wait ending after it does nothing.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace QNLib::HttpServer
