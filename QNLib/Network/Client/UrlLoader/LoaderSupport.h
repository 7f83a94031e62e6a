// Pieces the HTTP, HTTPS and TCP loaders share: the argument check of their constructors, the
// silence watchdog, the exchange deadlines, socket addresses as text, and the room for the next
// read.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"

namespace QNLib::Util {
class CircularBuffer;
}

namespace QNLib::Network::Client {

// A loader's watchdog counts periods without a completed read, handshake or write; the HTTP
// loaders end the exchange at the fourth silent period in a row, the TCP loader after as many
// periods as its time-out holds.
constexpr std::chrono::seconds kLoaderWatchdogPeriod{3};
constexpr int kLoaderSilentPeriodsBeforeFailure = 3;

// A loader's silence watchdog, on the I/O service's thread. While the owner's cancelled flag is
// set, a period that ends neither counts nor starts the next one.
class SilenceWatchdog {
public:
    // silentPeriodsToFail: the consecutive silent periods that end the exchange (at least 1).
    SilenceWatchdog(boost::asio::io_context& io, const bool& cancelled,
                    int silentPeriodsToFail = kLoaderSilentPeriodsBeforeFailure + 1)
        : io_(io), cancelled_(cancelled), periodsToFail_(silentPeriodsToFail < 1 ? 1 : silentPeriodsToFail) {}
    SilenceWatchdog(const SilenceWatchdog&) = delete;
    SilenceWatchdog& operator=(const SilenceWatchdog&) = delete;

    // Starts the periods, counting from zero, unless they run already. onSilence runs at the end
    // of the last silent one, after the watchdog has stopped; it holds the loader, and with it
    // the watchdog, alive until then.
    void arm(std::function<void()> onSilence);
    void stop();
    // A completed read, handshake or write: the silence starts again.
    void touch() { silentPeriods_ = 0; }
    bool isArmed() const { return timer_ != nullptr; }

private:
    void startPeriod(const std::function<void()>& onSilence);

    boost::asio::io_context& io_;
    const bool& cancelled_;
    int periodsToFail_;
    std::shared_ptr<boost::asio::steady_timer> timer_;
    int silentPeriods_ = 0;
};

// How long the HTTP and HTTPS loaders let one exchange run, counted from the request (the
// connection being up): a peer that sends a byte now and then is never silent, so silence alone
// would let it hold the exchange for ever.
struct ExchangeDeadlines {
    // The reply's header block must have ended by then.
    std::chrono::milliseconds headerBlock{std::chrono::seconds(30)};
    // A reply that is not a stream (its length known, or chunked) must be whole by then.
    std::chrono::milliseconds wholeReply{std::chrono::seconds(120)};
    // A stream (multipart, or a body that only the close ends) must make progress within each
    // such time: a boundary of a multipart stream, else streamMinBytes bytes.
    std::chrono::milliseconds streamProgress{std::chrono::seconds(30)};
    size_t streamMinBytes = 4096;
};

// One timer with a moving expiry, on the I/O service's thread: the owner asks, at each expiry,
// when the exchange is due now. While the owner's cancelled flag is set an expiry does nothing.
class DeadlineTimer {
public:
    using Clock = std::chrono::steady_clock;
    DeadlineTimer(boost::asio::io_context& io, const bool& cancelled) : io_(io), cancelled_(cancelled) {}
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Waits until the time dueAt gives; then asks dueAt again: a time still ahead is waited for,
    // otherwise the timer stops and onDue runs. dueAt and onDue hold the loader alive.
    void arm(std::function<Clock::time_point()> dueAt, std::function<void()> onDue);
    void stop();

private:
    void wait(Clock::time_point when);

    boost::asio::io_context& io_;
    const bool& cancelled_;
    std::function<Clock::time_point()> dueAt_;
    std::function<void()> onDue_;
    std::shared_ptr<boost::asio::steady_timer> timer_;
};

// The delegate; throws std::invalid_argument("delegate") for a null delegate or service.
IUrlLoaderDelegatePtr requireLoaderArguments(IUrlLoaderDelegatePtr delegate,
                                             const BoostIoServicePtr& service);

// The endpoint's address and port: always 0.
int endpointText(const boost::asio::ip::tcp::endpoint& endpoint, std::string& address, int& port);

// Makes room at buffer.writePtr() for the next read, which may fill only the room left below
// the buffer's maximum; minFreeBytes is the room a read should have when the maximum allows it.
// The byte count the read may write; 0 when the data has reached the maximum.
size_t prepareReceiveRoom(Util::CircularBuffer& buffer, size_t minFreeBytes);

}  // namespace QNLib::Network::Client
