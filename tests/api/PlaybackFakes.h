// Stand-ins for what the playback handler is given: a clock that moves one tick per expiry, a
// timer whose expiry the caller fires, and a reader that gives the samples it was made with. Used
// by the handler's tests and its fuzz target, so nothing here reports through a test framework.
#pragma once

#include <boost/asio/error.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/HttpServer/CRUD/RecVideoPullCRUD.h"
#include "QNLib/Recorder/Playback/RecordingReaders.h"

namespace QNTest::Playback {

// The wall clock, seconds since 2001: step n of the test's ticks.
class FakeClock {
public:
    static constexpr double kStep = 0.002;
    static constexpr double kBase = 900000000.0;
    double now() const { return kBase + static_cast<double>(ticks_) * kStep + offset_; }
    void advance() { ++ticks_; }
    // Moves the clock by seconds besides its steps (a clock set forward or back).
    void jump(double seconds) { offset_ += seconds; }

private:
    long ticks_ = 0;
    double offset_ = 0;
};

// The handler's timers: one wait pending at a time, run by fire. A timer destroyed while its wait
// is pending ends it with operation_aborted, as a deadline timer does.
class FakeTimers {
public:
    QNLib::HttpServer::PacingTimerFactory factory() {
        return [this] { return std::make_unique<Timer>(*this); };
    }
    bool pending() const { return static_cast<bool>(handler_); }
    // Waits begun while another was pending (the handler arms one at a time).
    int overlappingWaits() const { return overlapping_; }
    std::chrono::microseconds lastDelay() const { return delay_; }
    // Moves the clock one step and runs the pending wait.
    void fire(FakeClock& clock) {
        if (!pending()) return;
        clock.advance();
        auto handler = std::move(handler_);
        handler_ = nullptr;
        owner_ = nullptr;
        handler(boost::system::error_code());
    }

private:
    class Timer : public QNLib::HttpServer::IPacingTimer {
    public:
        explicit Timer(FakeTimers& timers) : timers_(timers) {}
        ~Timer() override {
            if (timers_.owner_ != this) return;
            auto handler = std::move(timers_.handler_);
            timers_.handler_ = nullptr;
            timers_.owner_ = nullptr;
            handler(boost::asio::error::operation_aborted);
        }
        void wait(std::chrono::microseconds delay, Handler handler) override {
            ++timers_.waits_;
            if (timers_.pending()) ++timers_.overlapping_;
            timers_.handler_ = std::move(handler);
            timers_.owner_ = this;
            timers_.delay_ = delay;
        }

    private:
        FakeTimers& timers_;
    };

    QNLib::HttpServer::IPacingTimer::Handler handler_;
    const Timer* owner_ = nullptr;
    std::chrono::microseconds delay_{0};
    int waits_ = 0;
    int overlapping_ = 0;
};

inline QNLib::MediaTypePtr h264Type(uint8_t level) {
    QNLib::H264MediaType mt;
    mt.width = 640;
    mt.height = 480;
    mt.sprop1 = {0x67, 0x42, 0x00, level, 0x95};
    mt.sprop2 = {0x68, 0xCE, 0x38, 0x80};
    return QNLib::MediaType::createH264(mt);
}

// A reader that gives the samples it was made with, then the end.
class ScriptedReader : public QNLib::Recorder::Storage::PullFileReader {
public:
    ScriptedReader(std::vector<QNLib::AutoVideoSample> samples, QNLib::MediaTypePtr mediaType, size_t& reads)
        : samples_(std::move(samples)), mediaType_(std::move(mediaType)), reads_(reads) {}
    int readNextSample(QNLib::AutoVideoSample& sample) override {
        ++reads_;
        if (next_ >= samples_.size()) {
            sample.reset();
            return kNoRecording;
        }
        sample = samples_[next_++];
        return 0;
    }
    QNLib::MediaTypePtr getMediaType() const override { return mediaType_; }

private:
    std::vector<QNLib::AutoVideoSample> samples_;
    QNLib::MediaTypePtr mediaType_;
    size_t next_ = 0;
    size_t& reads_;
};

}  // namespace QNTest::Playback
