// The password checks of the API servers, off the service thread: each check that the cache of
// verified checks cannot answer is hashed on one of two worker threads, and its outcome comes
// back to the service thread. The failed-check limiter decides how long a failed answer waits;
// checks of one address and user name run one after the other, each after the answer before it,
// and past the process's budget the checks that can only fail (a name that is no user) or have
// failed before run one at a time. A right password is never refused: at worst it waits its turn.
// Made with make_shared, used on the service thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>

#include "QNLib/HttpServer/Api/FailedCheckLimiter.h"
#include "QNLib/Recorder/Core/Recorder.h"

namespace QNLib::HttpServer {

namespace Streamers {
class WorkerThread;
}

class PasswordCheckQueue : public std::enable_shared_from_this<PasswordCheckQueue> {
public:
    using Clock = FailedCheckLimiter::Clock;
    // On the service thread: the user when the password is right, else null (after its wait).
    using Done = std::function<void(Container* user)>;
    static constexpr int kWorkers = 2;

    // now: the limiter's clock (tests move it).
    static std::shared_ptr<PasswordCheckQueue> create(std::shared_ptr<boost::asio::io_context> loop,
                                                      Recorder::Recorder& recorder,
                                                      const FailedCheckLimiter::Settings& settings,
                                                      std::function<Clock::time_point()> now);
    ~PasswordCheckQueue();
    PasswordCheckQueue(const PasswordCheckQueue&) = delete;
    PasswordCheckQueue& operator=(const PasswordCheckQueue&) = delete;

    // Hashes a check that Recorder::beginPasswordCheck began (not from the cache) for a request
    // from address; done hears the outcome. countsFailures false: a failure is answered at once
    // and not counted (the anonymous user's check of a request without credentials).
    void check(const std::string& address, Recorder::Recorder::PasswordCheck begun, bool countsFailures,
               Done done);

    FailedCheckLimiter& limiter() { return limiter_; }
    // Checks waiting, being hashed, or failed and waiting to be answered.
    size_t pendingCount() const { return waiting_.size() + inFlight_; }

private:
    struct Pending {
        std::string address;
        std::string key;
        Recorder::Recorder::PasswordCheck check;
        bool countsFailures = true;
        // Made one at a time past the budget.
        bool serial = false;
        Done done;
    };

    PasswordCheckQueue(std::shared_ptr<boost::asio::io_context> loop, Recorder::Recorder& recorder,
                       const FailedCheckLimiter::Settings& settings, std::function<Clock::time_point()> now);
    // Starts what may start now.
    void pump();
    void start(std::shared_ptr<Pending> pending);
    void hashed(const std::shared_ptr<Pending>& pending, int worker);
    // The check's answer is given: its key, and the serial turn, are free again.
    void answer(const std::shared_ptr<Pending>& pending, Container* user);

    std::shared_ptr<boost::asio::io_context> loop_;
    Recorder::Recorder& recorder_;
    FailedCheckLimiter limiter_;
    std::function<Clock::time_point()> now_;
    std::shared_ptr<Streamers::WorkerThread> workers_[kWorkers];
    bool workerBusy_[kWorkers] = {};
    std::deque<std::shared_ptr<Pending>> waiting_;
    // Keys with a check being hashed or waiting to be answered.
    std::set<std::string> busyKeys_;
    size_t inFlight_ = 0;
    bool serialInFlight_ = false;
};

}  // namespace QNLib::HttpServer
