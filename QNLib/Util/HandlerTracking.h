// Boost.Asio's hooks around every handler it runs, built into debug builds: the build names this
// header in BOOST_ASIO_CUSTOM_HANDLER_TRACKING for every file, so that Asio includes it and calls
// the functions below. They time each handler that runs on a loop a LoopWatchdog watches and
// hand those that held their loop too long to it. Header only, so that every program that uses
// Asio links as it did; without a watchdog the cost per handler is one atomic load.
//
// "Held" is the handler's time on its thread less the time its thread waited for a processor
// (/proc/thread-self/schedstat), so that another process taking the processor is not counted
// against the handler, while a handler that sleeps, waits for a lock or syncs a file is.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <typeinfo>
#include <vector>

namespace boost::asio {
class execution_context;
}

namespace QNLib::Util::HandlerTracking {

// What every Asio operation carries from its creation: the kind of object and the operation that
// made it ("deadline_timer", "async_wait"), for the name of a slow handler.
class TrackedHandler {
public:
    const char* objectType_ = nullptr;
    const char* operationName_ = nullptr;

protected:
    TrackedHandler() = default;
    ~TrackedHandler() = default;
};

// A watched loop, as the hooks see it (LoopWatchdog implements it).
class Watch {
public:
    virtual ~Watch() = default;
    // True when the calling thread is running the watched loop now.
    virtual bool runningHere() const = 0;
    // A handler of the loop held it for heldMicros (wallMicros in all); type is the operation's
    // type, which names the handler.
    virtual void overrun(const std::type_info& type, const char* objectType, const char* operationName,
                         int64_t heldMicros, int64_t wallMicros) = 0;
    virtual void counted() = 0;  // one handler of the loop ran
    int64_t limitMicros = 0;
};

struct Registry {
    std::shared_mutex mutex;
    std::vector<std::shared_ptr<Watch>> watches;
    std::atomic<int> count{0};
};

inline Registry& registry() {
    static Registry instance;
    return instance;
}

inline void add(std::shared_ptr<Watch> watch) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.watches.push_back(std::move(watch));
    r.count.store(static_cast<int>(r.watches.size()), std::memory_order_release);
}

inline void remove(const Watch* watch) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    for (auto it = r.watches.begin(); it != r.watches.end(); ++it) {
        if (it->get() != watch) continue;
        r.watches.erase(it);
        break;
    }
    r.count.store(static_cast<int>(r.watches.size()), std::memory_order_release);
}

// The nanoseconds the calling thread has waited for a processor, or -1 when the kernel does not
// say (the second field of schedstat). The file stays open for the thread's life.
inline int64_t runQueueWaitNanos() {
    struct File {
        int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        ~File() {
            if (fd >= 0) ::close(fd);
        }
    };
    thread_local File file;
    if (file.fd < 0) return -1;
    char text[96];
    const ssize_t n = ::pread(file.fd, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    char* end = nullptr;
    std::strtoll(text, &end, 10);  // time on a processor
    if (end == text) return -1;
    return std::strtoll(end, nullptr, 10);
}

inline void creation(boost::asio::execution_context&, TrackedHandler& handler, const char* objectType, void*,
                     uintmax_t, const char* operationName) {
    handler.objectType_ = objectType;
    handler.operationName_ = operationName;
}

// One handler's completion: timed from its invocation's begin to its end when its thread runs a
// watched loop.
class Completion {
public:
    template <class Operation>
    explicit Completion(const Operation& operation)
        : type_(&typeid(Operation)),
          objectType_(static_cast<const TrackedHandler&>(operation).objectType_),
          operationName_(static_cast<const TrackedHandler&>(operation).operationName_) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    template <class... Arguments>
    void invocation_begin(const Arguments&...) {
        Registry& r = registry();
        if (r.count.load(std::memory_order_acquire) == 0) return;
        {
            std::shared_lock lock(r.mutex);
            for (const auto& watch : r.watches) {
                if (!watch->runningHere()) continue;
                watch_ = watch;
                break;
            }
        }
        if (!watch_) return;
        waitStart_ = runQueueWaitNanos();
        start_ = std::chrono::steady_clock::now();
    }

    void invocation_end() {
        if (!watch_) return;
        const auto wall =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
                .count();
        watch_->counted();
        if (wall > watch_->limitMicros) {
            int64_t held = wall;
            const int64_t waitEnd = waitStart_ >= 0 ? runQueueWaitNanos() : -1;
            if (waitEnd >= waitStart_ && waitStart_ >= 0) held -= (waitEnd - waitStart_) / 1000;
            if (held > watch_->limitMicros) watch_->overrun(*type_, objectType_, operationName_, held, wall);
        }
        watch_.reset();
    }

private:
    const std::type_info* type_;
    const char* objectType_;
    const char* operationName_;
    std::shared_ptr<Watch> watch_;
    int64_t waitStart_ = -1;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace QNLib::Util::HandlerTracking

// The macros Boost.Asio asks of a custom tracking header.
#define BOOST_ASIO_INHERIT_TRACKED_HANDLER : public ::QNLib::Util::HandlerTracking::TrackedHandler
#define BOOST_ASIO_ALSO_INHERIT_TRACKED_HANDLER , public ::QNLib::Util::HandlerTracking::TrackedHandler
#define BOOST_ASIO_HANDLER_TRACKING_INIT (void)0
#define BOOST_ASIO_HANDLER_LOCATION(args) (void)0
#define BOOST_ASIO_HANDLER_CREATION(args) ::QNLib::Util::HandlerTracking::creation args
#define BOOST_ASIO_HANDLER_COMPLETION(args) ::QNLib::Util::HandlerTracking::Completion tracked_completion args
#define BOOST_ASIO_HANDLER_INVOCATION_BEGIN(args) tracked_completion.invocation_begin args
#define BOOST_ASIO_HANDLER_INVOCATION_END tracked_completion.invocation_end()
#define BOOST_ASIO_HANDLER_OPERATION(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_REGISTRATION(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_DEREGISTRATION(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_READ_EVENT 1
#define BOOST_ASIO_HANDLER_REACTOR_WRITE_EVENT 2
#define BOOST_ASIO_HANDLER_REACTOR_ERROR_EVENT 4
#define BOOST_ASIO_HANDLER_REACTOR_EVENTS(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_OPERATION(args) (void)0
