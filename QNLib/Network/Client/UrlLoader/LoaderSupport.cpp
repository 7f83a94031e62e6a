// The shared loader pieces: argument check, silence watchdog, endpoint text and receive room.
#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"

#include <algorithm>
#include <stdexcept>

#include "QNLib/Util/QNCircularBuffer.h"

namespace QNLib::Network::Client {

IUrlLoaderDelegatePtr requireLoaderArguments(IUrlLoaderDelegatePtr delegate,
                                             const BoostIoServicePtr& service) {
    if (!delegate || !service) throw std::invalid_argument("delegate");
    return delegate;
}

int endpointText(const boost::asio::ip::tcp::endpoint& endpoint, std::string& address, int& port) {
    address = endpoint.address().to_string();
    port = endpoint.port();
    return 0;
}

void SilenceWatchdog::arm(std::function<void()> onSilence) {
    if (timer_) return;
    silentPeriods_ = 0;
    startPeriod(onSilence);
}

void SilenceWatchdog::startPeriod(const std::function<void()>& onSilence) {
    timer_ = std::make_shared<boost::asio::steady_timer>(io_, kLoaderWatchdogPeriod);
    timer_->async_wait([this, timer = timer_, onSilence](const boost::system::error_code& ec) {
        if (ec || cancelled_ || timer != timer_) return;
        if (++silentPeriods_ < periodsToFail_) return startPeriod(onSilence);
        timer_.reset();
        onSilence();
    });
}

void SilenceWatchdog::stop() {
    if (!timer_) return;
    timer_->cancel();
    timer_.reset();
}

void DeadlineTimer::arm(std::function<Clock::time_point()> dueAt, std::function<void()> onDue) {
    dueAt_ = std::move(dueAt);
    onDue_ = std::move(onDue);
    wait(dueAt_());
}

void DeadlineTimer::wait(Clock::time_point when) {
    timer_ = std::make_shared<boost::asio::steady_timer>(io_, when);
    // The handler holds onDue, and through it the loader with this timer, until it has run.
    timer_->async_wait([this, timer = timer_, onDue = onDue_](const boost::system::error_code& ec) {
        if (ec || cancelled_ || timer != timer_) return;
        const Clock::time_point due = dueAt_();
        if (due > Clock::now()) return wait(due);
        stop();
        onDue();
    });
}

void DeadlineTimer::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    dueAt_ = nullptr;
    onDue_ = nullptr;
}

size_t prepareReceiveRoom(Util::CircularBuffer& buffer, size_t minFreeBytes) {
    const size_t size = buffer.size();
    const size_t room = size < buffer.maxSize() ? buffer.maxSize() - size : 0;
    if (room == 0) return 0;
    // No read is under way here: an empty buffer starts again at the front of its storage, so
    // that a connection without backlog keeps reading into the same warm bytes.
    if (buffer.empty() || buffer.freeSpace() < std::min(room, minFreeBytes)) buffer.compact();
    if (buffer.freeSpace() == 0) buffer.grow(std::min(room, minFreeBytes));
    return std::min(room, buffer.freeSpace());
}

}  // namespace QNLib::Network::Client
