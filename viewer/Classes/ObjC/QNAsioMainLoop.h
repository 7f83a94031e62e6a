// The main loop of the viewer's classes on an asio io_context: whoever runs the context (one
// thread) runs the loop. Delayed calls are steady timers; read sources wait on the descriptor
// without taking it over.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "viewer/Classes/ObjC/QNIMainLoop.h"

class QNAsioMainLoop : public QNIMainLoop {
public:
    explicit QNAsioMainLoop(std::shared_ptr<boost::asio::io_context> context);
    ~QNAsioMainLoop() override;
    QNAsioMainLoop(const QNAsioMainLoop&) = delete;
    QNAsioMainLoop& operator=(const QNAsioMainLoop&) = delete;

    void post(Task task) override;
    void performAfterDelay(const void* owner, const std::string& name, std::chrono::milliseconds delay,
                           Task task) override;
    void cancelPerform(const void* owner, const std::string& name) override;
    void cancelAllPerforms(const void* owner) override;
    int addReadSource(int fd, Task onReadable) override;
    void removeReadSource(int fd) override;

    boost::asio::io_context& context() { return *context_; }

private:
    struct Source {
        std::shared_ptr<boost::asio::posix::stream_descriptor> descriptor;
        std::shared_ptr<Task> onReadable;
    };
    using Key = std::pair<const void*, std::string>;

    void waitReadable(int fd, const Source& source);

    std::shared_ptr<boost::asio::io_context> context_;
    std::multimap<Key, std::shared_ptr<boost::asio::steady_timer>> timers_;
    std::map<int, Source> sources_;
    // Lets pending handlers see that the loop object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
