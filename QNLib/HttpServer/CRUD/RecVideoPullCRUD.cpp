#include "QNLib/HttpServer/CRUD/RecVideoPullCRUD.h"

#include <algorithm>
#include <cmath>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::HttpServer {

namespace {

class LoopPacingTimer : public IPacingTimer {
public:
    explicit LoopPacingTimer(boost::asio::io_context& loop) : timer_(loop) {}
    void wait(std::chrono::microseconds delay, Handler handler) override {
        timer_.expires_after(delay);
        // The handler lives in the wait, not in this object: the tick handler drops its timer
        // while the handler runs.
        timer_.async_wait(std::move(handler));
    }

private:
    boost::asio::steady_timer timer_;
};

// A time of the query: the reference time, or a conversion error for a text that does not read.
double queryTime(const QueryValues& query, const std::string& name) {
    const std::string text = getQueryValue<std::string>(query, name);
    double reftime = 0;
    if (Util::parse3339(text, reftime) != 0) throw ValueConversionError(text, "an RFC 3339 time");
    return reftime;
}

}  // namespace

PacingTimerFactory loopPacingTimers(BoostIoServicePtr loop) {
    return [loop = std::move(loop)]() -> std::unique_ptr<IPacingTimer> {
        return std::make_unique<LoopPacingTimer>(*loop);
    };
}

double wallClockSeconds() {
    return filetimeToAbsoluteTime(nowFiletime());
}

RecVideoPullCRUD::RecVideoPullCRUD(Recorder::CRUD::IRecImage* recordings, PacingTimerFactory timers,
                                   PlaybackClock clock, Streamers::PullStreamSettings settings)
    : recordings_(recordings),
      timers_(std::move(timers)),
      clock_(std::move(clock)),
      settings_(std::move(settings)) {}

RecVideoPullCRUD::~RecVideoPullCRUD() {
    timer_.reset();
    for (PullStreamEntry& entry : entries_) entry.streamer->close();
}

void RecVideoPullCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                           const std::string& id) {
    const int32_t camera = pathIdValue(id);
    if (!cameraAccessAllowed(camera, request.user.get())) {
        responder->sendError("unexpected device ID.");
        return;
    }
    const QueryValues& query = request.queryParams;
    if (!query.contains("start")) {
        logErrorString(__FILE__, __LINE__, "missing start", Util::clippedForLog(request.url).c_str());
        responder->sendError("missing start");
        return;
    }
    // A start that does not read is logged by the conversion and plays from time 0, as the
    // recording info reads it.
    const double parsed = Util::parse3339(getQueryValue<std::string>(query, "start"));
    const uint64_t startTicks = absoluteTimeToFiletime(parsed);
    const double start = std::isfinite(parsed) ? parsed : filetimeToAbsoluteTime(startTicks);
    const bool h264 = getQueryValue<int32_t>(query, "h264", 0) != 0;
    (void)getQueryValue<int32_t>(query, "audio", 0);  // read for its conversion only
    double endLimit = -1;
    if (query.contains("duration")) endLimit = start + getQueryValue<double>(query, "duration");
    double speed = getQueryValue<double>(query, "speed", 1.0);
    if (speed == 0) speed = 1;
    // Each interval is divided by the speed: the quotient must stay finite.
    if (!std::isfinite(1.0 / speed))
        throw ValueConversionError(query.at("speed"), "a speed whose reciprocal is finite");

    auto streamer = std::make_shared<Streamers::RecPullVideoStreamer>(responder, camera, h264, settings_);
    if (streamer->start(startTicks, speed >= 0) != 0) {
        logErrorString(__FILE__, __LINE__, "recorded video is not available",
                       Util::clippedForLog(request.url).c_str());
        responder->sendError("recorded video is not available");
        return;
    }
    addPlayback(std::move(streamer), speed, endLimit);
}

void RecVideoPullCRUD::addPlayback(std::shared_ptr<Streamers::RecPullVideoStreamer> streamer, double speed,
                                   double endLimit) {
    const double now = clock_();
    entries_.push_back({now, speed == 0 ? 1.0 : speed, endLimit, std::move(streamer)});
    // A new playback is due now: a longer wait under way is cut short.
    timer_.reset();
    setTimer(std::chrono::microseconds(0));
}

std::chrono::microseconds RecVideoPullCRUD::nextWait(double now) const {
    using std::chrono::microseconds;
    microseconds wait = kLongestWait;
    for (const PullStreamEntry& entry : entries_) {
        microseconds due;
        if (entry.held) {
            due = entry.streamer->isTranscoding() ? kTranscodingRetry : kHeldRetry;
        } else {
            // A part is due once the clock is past its send time: a little after it, so that
            // the expiry does not come a hair too early and wait again.
            const double micros = (entry.nextSendTime - now) * 1e6;
            if (micros <= 0) {
                due = microseconds(0);
            } else if (micros < static_cast<double>(microseconds(kLongestWait).count())) {
                due = microseconds(static_cast<int64_t>(std::ceil(micros)) + 50);
            } else {
                due = kLongestWait;  // NaN as well
            }
        }
        wait = std::min(wait, due);
    }
    return wait;
}

void RecVideoPullCRUD::setTimer(std::chrono::microseconds delay) {
    timer_ = timers_();
    timer_->wait(delay, [this, life = std::weak_ptr<int>(life_)](const boost::system::error_code& error) {
        if (error || life.expired()) return;
        onTick(error);
    });
}

void RecVideoPullCRUD::onTick(const boost::system::error_code& error) {
    if (error) return;
    std::vector<PullStreamEntry> entries = std::move(entries_);
    entries_.clear();
    const double now = clock_();
    for (PullStreamEntry& entry : entries) {
        Streamers::RecPullVideoStreamer& streamer = *entry.streamer;
        if (entry.endLimit > 0 && streamer.getCurrentSampleTime() > entry.endLimit) {
            streamer.close();
            continue;
        }
        entry.held = false;
        if (now > entry.nextSendTime) {
            const double interval = streamer.getSampleInterval();
            const double played = streamer.getPlayedInterval();
            const int result = streamer.sendNextSample(interval);
            if (result < 0) {
                streamer.close();
                continue;
            }
            if (result == Streamers::RecPullVideoStreamer::kSent) {
                // Gaps longer than kMaxGap play as kMaxGap in either direction; a
                // forward playback's end moves earlier by the part of them it skipped.
                const double skipped = interval - played;
                if (entry.speed > 0 && skipped > 0 && entry.endLimit > 0) entry.endLimit -= skipped;
                entry.nextSendTime += played / entry.speed;
            } else {
                entry.held = true;
            }
        }
        entries_.push_back(std::move(entry));
    }
    timer_.reset();
    if (!entries_.empty()) setTimer(nextWait(clock_()));
}

void RecVideoPullCRUD::remove(const Request& request, const std::shared_ptr<Responder>& responder,
                              const std::string& id) {
    const int32_t camera = pathIdValue(id);
    const double from = queryTime(request.queryParams, "start");
    const double to = queryTime(request.queryParams, "end");
    const int rc =
        recordings_->removeRecordings(camera, absoluteTimeToFiletime(from), absoluteTimeToFiletime(to));
    if (rc != 0) {
        logErrorStringCode(__FILE__, __LINE__,
                           "Could not remove requested video: " + Util::clippedForLog(request.url), rc);
        responder->sendError("Could not remove requested video");
        return;
    }
    responder->sendSuccess("Requested video is removed.");
}

}  // namespace QNLib::HttpServer
