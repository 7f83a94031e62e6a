// The loop watchdog: a watch registered with the handler hooks, which logs and keeps overruns.
#include "QNLib/Util/LoopWatchdog.h"

#include <cxxabi.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "QNLib/Util/Log.h"

#ifdef BOOST_ASIO_CUSTOM_HANDLER_TRACKING
// Decides whether Watch derives from the hook interface and whether it is registered; available()
// reports the same value.
#define QN_HANDLER_TRACKING 1
#else
#define QN_HANDLER_TRACKING 0
#endif

namespace QNLib::Util {

namespace {

// The first 1000 overruns are kept; later ones are still logged but not stored.
constexpr size_t kKeptOverruns = 1000;

// Falls back to the mangled name when demangling fails. The demangler allocates its result with
// malloc, so it is released with free.
std::string demangle(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !text) return name;
    std::string out(text);
    std::free(text);
    return out;
}

// The four bracket kinds share one depth count; the scans below rely on the type text being
// balanced and do not match kinds.
bool opens(char c) {
    return c == '<' || c == '(' || c == '{' || c == '[';
}
bool closes(char c) {
    return c == '>' || c == ')' || c == '}' || c == ']';
}

}  // namespace

// Picks the part of a demangled handler type that tells a reader whose code ran, dropping the
// library wrappers around it. A lambda is preferred, then a qualified name outside boost and std,
// then the whole type.
std::string LoopWatchdog::handlerName(const std::string& type) {
    constexpr size_t kLongest = 240;
    auto clip = [](std::string text) {
        if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
        return text;
    };
    // A lambda: from the start of the name it is qualified by to its closing brace.
    size_t at = type.find("{lambda");
    // For "boost::asio::detail::binder1<A::run()::{lambda(int)#1}, int>" the backward scan steps
    // over "()" and stops at "<", the forward scan stops at the comma, and the result is
    // "A::run()::{lambda(int)#1}".
    if (at != std::string::npos) {
        int depth = 0;
        size_t begin = at;
        while (begin > 0) {
            const char c = type[begin - 1];
            if (closes(c)) {
                ++depth;
            } else if (opens(c)) {
                if (depth == 0) break;
                --depth;
            } else if (depth == 0 && (c == ',' || c == ' ')) {
                break;
            }
            --begin;
        }
        // To the end of the name, a lambda inside the lambda included.
        size_t end = at;
        depth = 0;
        for (; end < type.size(); ++end) {
            const char c = type[end];
            if (opens(c)) ++depth;
            // A closing bracket met at depth 0 belongs to the enclosing template, so the name ends
            // before it; otherwise the same test lowers the depth.
            if (closes(c) && depth-- == 0) break;
            // A space before "const" does not end the name, since a const call operator may be
            // followed by a nested lambda.
            if (depth == 0 && (c == ',' || (c == ' ' && type.compare(end + 1, 5, "const") != 0))) break;
        }
        return clip(type.substr(begin, end - begin));
    }
    // Else the first qualified name of ours: one in a namespace that is not Boost's or the
    // library's.
    for (size_t i = 0; i < type.size(); ++i) {
        // A name can start only at the beginning, after an opening bracket or after a space, so
        // the "asio::" inside "boost::asio::" is not taken for a name of its own.
        if (i > 0 && !(opens(type[i - 1]) || type[i - 1] == ' ')) continue;
        if (type.compare(i, 7, "boost::") == 0 || type.compare(i, 5, "std::") == 0 ||
            !std::isalpha(static_cast<unsigned char>(type[i])))
            continue;
        const size_t word = type.find_first_of(" <>(){}[],", i);
        // Plain words such as "void" or "int" have no "::" and are passed over. When no delimiter
        // follows, word is npos and substr clips to the end of the text.
        if (type.substr(i, word - i).find("::") == std::string::npos) continue;
        int depth = 0;
        size_t end = i;
        for (; end < type.size(); ++end) {
            const char c = type[end];
            if (opens(c)) ++depth;
            if (closes(c) && depth-- == 0) break;
            // "boost::asio::detail::binder1<QNLib::Task<int>, int>" gives "QNLib::Task<int>": the
            // inner brackets return to depth 0 before the comma ends the name.
            if (c == ',' && depth == 0) break;
        }
        return clip(type.substr(i, end - i));
    }
    return clip(type);
}

// Without handler tracking this is a plain holder with no callbacks: overruns() stays empty and
// seen() stays 0.
class LoopWatchdog::Watch
#if QN_HANDLER_TRACKING
    : public HandlerTracking::Watch
#endif
{
public:
    Watch(BoostIoServicePtr loop, std::chrono::microseconds limit, std::string loopName)
        : loop_(std::move(loop)), loopName_(std::move(loopName)) {
#if QN_HANDLER_TRACKING
        // limitMicros is inherited, so it cannot be set in the initializer list.
        limitMicros = limit.count();
#endif
    }

#if QN_HANDLER_TRACKING
    // True only while the calling thread is running this loop's io_context.
    bool runningHere() const override {
        return loop_->get_executor().running_in_this_thread();
    }

    void overrun(const std::type_info& type, const char* objectType, const char* operationName,
                 int64_t heldMicros, int64_t wallMicros) override {
        Overrun o;
        o.handler = handlerName(demangle(type.name()));
        if (objectType && operationName)
            o.handler += std::string(" (") + objectType + "." + operationName + ")";
        o.heldMicros = heldMicros;
        o.wallMicros = wallMicros;
        char held[64];
        std::snprintf(held, sizeof held, " held %.1f ms (%.1f ms in all)", heldMicros / 1000.0,
                      wallMicros / 1000.0);
        // Logged before the lock is taken, so file output never holds up a reader of overruns(),
        // and before o is moved into the list. Held time 12345 gives " held 12.3 ms".
        logErrorString(__FILE__, __LINE__, loopName_ + held, o.handler.c_str());
        std::lock_guard lock(mutex_);
        if (overruns_.size() < kKeptOverruns) overruns_.push_back(std::move(o));
    }

    void counted() override {
        // A bare tally that orders no other data, so relaxed access is enough.
        seen_.fetch_add(1, std::memory_order_relaxed);
    }
#endif

    std::vector<Overrun> overruns() const {
        std::lock_guard lock(mutex_);
        return overruns_;
    }
    uint64_t seen() const {
        return seen_.load(std::memory_order_relaxed);
    }

private:
    BoostIoServicePtr loop_;
    std::string loopName_;
    // Guards overruns_ only; seen_ is atomic and read without it.
    mutable std::mutex mutex_;
    std::vector<Overrun> overruns_;
    std::atomic<uint64_t> seen_{0};
};

// Registration comes last, once the watch is fully built, because hooks may call it from then on.
LoopWatchdog::LoopWatchdog(BoostIoServicePtr loop, std::chrono::microseconds limit, std::string loopName)
    : watch_(std::make_shared<Watch>(std::move(loop), limit, std::move(loopName))) {
#if QN_HANDLER_TRACKING
    HandlerTracking::add(watch_);
#endif
}

LoopWatchdog::~LoopWatchdog() {
#if QN_HANDLER_TRACKING
    // Deregisters by address; watch_ is still alive here because members are destroyed after the
    // destructor body.
    HandlerTracking::remove(watch_.get());
#endif
}

// Lets a caller tell "no overruns" from "nothing was measured", which overruns() alone cannot
// show.
bool LoopWatchdog::available() {
    return QN_HANDLER_TRACKING != 0;
}

std::vector<LoopWatchdog::Overrun> LoopWatchdog::overruns() const {
    return watch_->overruns();
}

uint64_t LoopWatchdog::handlersSeen() const {
    return watch_->seen();
}

}  // namespace QNLib::Util
