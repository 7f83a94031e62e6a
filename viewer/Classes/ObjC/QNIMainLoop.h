// The viewer's main loop as its toolkit-free classes see it: tasks posted to run soon, delayed
// calls that their owner cancels by name (a channel's "onTimer" and "beginPunchingHole"), and
// sockets whose readiness calls back on the loop. Everything runs on the loop's one thread; every
// operation is called there too. QNAsioMainLoop runs it on an asio io_context; the viewer's Qt
// layer puts its event loop behind the same interface.
#pragma once

#include <chrono>
#include <functional>
#include <string>

class QNIMainLoop {
public:
    using Task = std::function<void()>;

    virtual ~QNIMainLoop() = default;

    // Runs task on the loop after the current task.
    virtual void post(Task task) = 0;
    // Runs task once after delay, unless cancelled first; calls of one owner and name may be
    // pending side by side.
    virtual void performAfterDelay(const void* owner, const std::string& name,
                                   std::chrono::milliseconds delay, Task task) = 0;
    // Cancels every pending delayed call of owner with name.
    virtual void cancelPerform(const void* owner, const std::string& name) = 0;
    // Cancels every pending delayed call of owner.
    virtual void cancelAllPerforms(const void* owner) = 0;
    // Calls onReadable on the loop whenever the descriptor has data to read, until removed. The
    // descriptor stays the caller's. 0, or -1 when it cannot be watched.
    virtual int addReadSource(int fd, Task onReadable) = 0;
    virtual void removeReadSource(int fd) = 0;
};
