// Pieces the HTTP, HTTPS and TCP loaders share: the argument check of their constructors, the
// silence watchdog, socket addresses as text, and the room for the next read.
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

// A loader's watchdog counts periods without a completed read, handshake or write; the fourth
// silent period in a row ends the exchange.
constexpr std::chrono::seconds kLoaderWatchdogPeriod{3};
constexpr int kLoaderSilentPeriodsBeforeFailure = 3;

// A loader's silence watchdog, on the I/O service's thread. While the owner's cancelled flag is
// set, a period that ends neither counts nor starts the next one.
class SilenceWatchdog {
public:
    SilenceWatchdog(boost::asio::io_context& io, const bool& cancelled) : io_(io), cancelled_(cancelled) {}
    SilenceWatchdog(const SilenceWatchdog&) = delete;
    SilenceWatchdog& operator=(const SilenceWatchdog&) = delete;

    // Starts the periods, counting from zero, unless they run already. onSilence runs at the end
    // of the fourth consecutive silent one, after the watchdog has stopped; it holds the loader,
    // and with it the watchdog, alive until then.
    void arm(std::function<void()> onSilence);
    void stop();
    // A completed read, handshake or write: the silence starts again.
    void touch() { silentPeriods_ = 0; }
    bool isArmed() const { return timer_ != nullptr; }

private:
    void startPeriod(const std::function<void()>& onSilence);

    boost::asio::io_context& io_;
    const bool& cancelled_;
    std::shared_ptr<boost::asio::steady_timer> timer_;
    int silentPeriods_ = 0;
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
