// Pieces the HTTP, HTTPS and TCP loaders share: the argument check of their constructors, the
// timing of their silence watchdogs, socket addresses as text, and the room for the next read.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"

namespace QNLib::Util {
class CircularBuffer;
}

namespace QNLib::Network::Client {

// A loader's watchdog counts periods without a completed read, handshake or write; the fourth
// silent period in a row ends the exchange.
constexpr std::chrono::seconds kLoaderWatchdogPeriod{3};
constexpr int kLoaderSilentPeriodsBeforeFailure = 3;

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
