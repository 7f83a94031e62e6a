// The recorder service thread: the one thread that runs the shared event loop, on which graphs,
// loaders, RTSP sockets, timers, servers and the recorder's lists live. Debug builds check it.
#pragma once

#include <thread>

namespace QNLib {

// Marks the calling thread as the service thread for the life of the object (the service thread
// while it runs the loop; a test that runs the loop on its own thread). Scopes do not nest: the
// previous mark comes back at the end.
class ServiceThreadScope {
public:
    ServiceThreadScope();
    ~ServiceThreadScope();
    ServiceThreadScope(const ServiceThreadScope&) = delete;
    ServiceThreadScope& operator=(const ServiceThreadScope&) = delete;

private:
    std::thread::id previous_;
};

// True when no thread is marked or the calling thread is the marked one.
bool onServiceThread();

// In debug builds: logs the caller and aborts when another thread than the marked one calls.
void assertServiceThread(const char* caller);

}  // namespace QNLib

#ifdef NDEBUG
#define QN_ASSERT_SERVICE_THREAD() ((void)0)
#else
#define QN_ASSERT_SERVICE_THREAD() ::QNLib::assertServiceThread(__PRETTY_FUNCTION__)
#endif
