#include "viewer/Classes/ObjC/QNAsioMainLoop.h"

#include <poll.h>

#include <boost/asio/post.hpp>

QNAsioMainLoop::QNAsioMainLoop(std::shared_ptr<boost::asio::io_context> context)
    : context_(std::move(context)) {}

QNAsioMainLoop::~QNAsioMainLoop() {
    *alive_ = false;
    for (auto& [key, timer] : timers_) timer->cancel();
    for (auto& [fd, source] : sources_) {
        boost::system::error_code ec;
        source.descriptor->cancel(ec);
        source.descriptor->release();
    }
}

void QNAsioMainLoop::post(Task task) {
    boost::asio::post(*context_, std::move(task));
}

void QNAsioMainLoop::performAfterDelay(const void* owner, const std::string& name,
                                       std::chrono::milliseconds delay, Task task) {
    auto timer = std::make_shared<boost::asio::steady_timer>(*context_, delay);
    timers_.emplace(Key(owner, name), timer);
    timer->async_wait([this, alive = alive_, timer, key = Key(owner, name),
                       task = std::move(task)](const boost::system::error_code& error) {
        if (error || !*alive) return;
        // Leaves the pending list before it runs, so that it may schedule itself again.
        for (auto [it, end] = timers_.equal_range(key); it != end; ++it) {
            if (it->second == timer) {
                timers_.erase(it);
                break;
            }
        }
        task();
    });
}

void QNAsioMainLoop::cancelPerform(const void* owner, const std::string& name) {
    auto [it, end] = timers_.equal_range(Key(owner, name));
    while (it != end) {
        it->second->cancel();
        it = timers_.erase(it);
    }
}

void QNAsioMainLoop::cancelAllPerforms(const void* owner) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first.first == owner) {
            it->second->cancel();
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

int QNAsioMainLoop::addReadSource(int fd, Task onReadable) {
    if (fd < 0 || sources_.count(fd)) return -1;
    Source source{std::make_shared<boost::asio::posix::stream_descriptor>(*context_, fd),
                  std::make_shared<Task>(std::move(onReadable))};
    sources_[fd] = source;
    waitReadable(fd, source);
    return 0;
}

void QNAsioMainLoop::waitReadable(int fd, const Source& source) {
    source.descriptor->async_wait(
        boost::asio::posix::stream_descriptor::wait_read,
        [this, alive = alive_, fd, source](const boost::system::error_code& error) {
            if (error || !*alive) return;
            const auto current = sources_.find(fd);
            if (current == sources_.end() || current->second.descriptor != source.descriptor) return;
            (*source.onReadable)();
            // The handler may have removed the source.
            const auto after = sources_.find(fd);
            if (after == sources_.end() || after->second.descriptor != source.descriptor) return;
            waitReadable(fd, source);
            // The reactor waits for the next edge: data that came after the handler's last read and
            // before the wait was queued would wait for another datagram. Read sources are level
            // triggered, as the toolkits' socket notifiers are.
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN)) {
                post([this, alive, fd, source] {
                    if (!*alive) return;
                    const auto still = sources_.find(fd);
                    if (still != sources_.end() && still->second.descriptor == source.descriptor)
                        (*source.onReadable)();
                });
            }
        });
}

void QNAsioMainLoop::removeReadSource(int fd) {
    const auto found = sources_.find(fd);
    if (found == sources_.end()) return;
    boost::system::error_code ec;
    found->second.descriptor->cancel(ec);
    found->second.descriptor->release();
    sources_.erase(found);
}
