/*
 * Keeps one process-wide atomic mark of a thread id, which the scope sets and later restores and
 * the check compares with the caller's own id.
 */
#include "QNLib/Util/ServiceThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "QNLib/Util/Log.h"

namespace QNLib {

namespace {

std::atomic<std::thread::id> serviceThread{};

}  // namespace

ServiceThreadScope::ServiceThreadScope() : previous_(serviceThread.exchange(std::this_thread::get_id())) {}

ServiceThreadScope::~ServiceThreadScope() {
    serviceThread.store(previous_);
}

bool onServiceThread() {
    const std::thread::id marked = serviceThread.load();
    // A default id names no thread, so with no mark set every caller passes.
    return marked == std::thread::id() || marked == std::this_thread::get_id();
}

void assertServiceThread(const char* caller) {
    if (onServiceThread()) return;
    logError(__FILE__, __LINE__, "called off the service thread", caller);
    std::fprintf(stderr, "%s: called off the service thread\n", caller);
    std::abort();
}

}  // namespace QNLib
