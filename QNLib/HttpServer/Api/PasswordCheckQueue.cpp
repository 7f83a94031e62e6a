/*
 * Runs password hashes on worker threads and keeps its own bookkeeping on the service thread, so
 * that state needs no lock. A check goes from waiting_ through pump and start to a worker, comes
 * back in hashed and ends in answer, at once or after a timer. Its key stays in busyKeys_ from
 * start to answer, the delay included, which keeps attempts on one key in sequence. Whatever frees
 * a worker, a key or the serial turn must be followed by pump, or waiting checks would stay put
 * until the next arrival.
 */
#include "QNLib/HttpServer/Api/PasswordCheckQueue.h"

#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/Streamers/WorkerThread.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::HttpServer {

std::shared_ptr<PasswordCheckQueue> PasswordCheckQueue::create(std::shared_ptr<boost::asio::io_context> loop,
                                                               Recorder::Recorder& recorder,
                                                               const FailedCheckLimiter::Settings& settings,
                                                               std::function<Clock::time_point()> now) {
    // The constructor is private, out of make_shared's reach. A shared_ptr must own the object,
    // since weak_from_this is used for the callbacks.
    return std::shared_ptr<PasswordCheckQueue>(
        new PasswordCheckQueue(std::move(loop), recorder, settings, std::move(now)));
}

PasswordCheckQueue::PasswordCheckQueue(std::shared_ptr<boost::asio::io_context> loop,
                                       Recorder::Recorder& recorder,
                                       const FailedCheckLimiter::Settings& settings,
                                       std::function<Clock::time_point()> now)
    : loop_(std::move(loop)), recorder_(recorder), limiter_(settings), now_(std::move(now)) {
    for (auto& worker : workers_) worker = Streamers::WorkerThread::create(loop_);
}

PasswordCheckQueue::~PasswordCheckQueue() = default;

void PasswordCheckQueue::check(const std::string& address, Recorder::Recorder::PasswordCheck begun,
                               bool countsFailures, Done done) {
    QN_ASSERT_SERVICE_THREAD();
    auto pending = std::make_shared<Pending>();
    pending->check = std::move(begun);
    const std::string& name = pending->check.name;
    pending->address = address;
    pending->key = address + '\0' + name;
    pending->countsFailures = countsFailures;
    pending->serial = pending->check.userId < 0 || limiter_.failures(address, name, now_()) > 0;
    pending->done = std::move(done);
    waiting_.push_back(std::move(pending));
    pump();
}

void PasswordCheckQueue::pump() {
    const bool overBudget = limiter_.overBudget(now_());
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (workerBusy_[0] && workerBusy_[1]) return;
        const Pending& pending = **it;
        // A blocked check is stepped over, not waited for, so other keys may overtake it while
        // checks of its own key keep their order.
        const bool blocked = busyKeys_.count(pending.key) != 0 || (overBudget && pending.serial && serialInFlight_);
        if (blocked) {
            ++it;
            continue;
        }
        std::shared_ptr<Pending> next = std::move(*it);
        it = waiting_.erase(it);
        // From here serial means that this check holds the turn. Clearing it otherwise keeps
        // answer from releasing a turn that another check holds.
        if (overBudget && next->serial) serialInFlight_ = true;
        else next->serial = false;  // not holding the serial turn
        start(std::move(next));
    }
}

void PasswordCheckQueue::start(std::shared_ptr<Pending> pending) {
    // pump calls this only with a worker free, so if 0 is busy, 1 is not.
    const int worker = workerBusy_[0] ? 1 : 0;
    workerBusy_[worker] = true;
    busyKeys_.insert(pending->key);
    ++inFlight_;
    // The worker computes into the job's own copy; the service thread takes it from there.
    auto work = [pending] { pending->check.outcome = Recorder::Auth::checkAndUpgrade(pending->check.password, pending->check.stored); };
    workers_[worker]->post(std::move(work), [weak = weak_from_this(), pending, worker] {
        if (auto self = weak.lock()) self->hashed(pending, worker);
    });
}

void PasswordCheckQueue::hashed(const std::shared_ptr<Pending>& pending, int worker) {
    workerBusy_[worker] = false;
    Container* user = recorder_.finishPasswordCheck(pending->check);
    if (user || !pending->countsFailures) {
        if (user && pending->countsFailures) limiter_.recordSuccess(pending->address, pending->check.name);
        answer(pending, user);
        pump();
        return;
    }
    // By the limiter's rule the default settings give no delay for a key's first five failures,
    // then 0.5, 1, 2 and 4 seconds while the process is within its budget.
    const Clock::duration delay = limiter_.recordFailure(pending->address, pending->check.name, now_());
    if (delay <= Clock::duration::zero()) {
        answer(pending, nullptr);
        pump();
        return;
    }
    // The worker is free for other keys meanwhile.
    pump();
    auto timer = std::make_shared<boost::asio::steady_timer>(*loop_, std::chrono::ceil<std::chrono::milliseconds>(delay));
    // The handler holds the timer, which would otherwise be destroyed on return and cancel the
    // wait.
    timer->async_wait([weak = weak_from_this(), pending, timer](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (error || !self) return;
        self->answer(pending, nullptr);
        self->pump();
    });
}

void PasswordCheckQueue::answer(const std::shared_ptr<Pending>& pending, Container* user) {
    // The key and turn are released before done runs, so done may call check again and find
    // consistent state.
    busyKeys_.erase(pending->key);
    if (pending->serial) serialInFlight_ = false;
    --inFlight_;
    // The password goes with the job.
    pending->check.password.clear();
    Done done = std::move(pending->done);
    if (done) done(user);
}

}  // namespace QNLib::HttpServer
