// The URL loader interface: one HTTP, HTTPS or raw TCP exchange on the shared I/O service, its
// delegate (the callbacks) and the shared pointer types around them.
//
// Threads: every loader operation, every completion handler and so every delegate callback runs
// on the thread that runs the I/O service. Loaders take no locks; code on another thread reaches
// a loader by posting its work to the I/O service.
//
// Lifetime: loaders are made by the factories (AsioUrlLoaderFactory) as shared objects and
// started after construction. Every pending operation holds the loader, so a loader lives until
// its last operation has completed and its last holder let it go. A loader holds its delegate
// until cancel, which drops it; after cancel no callback reaches the delegate.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include "QNLib/Util/IoService.h"
#include "QNLib/Util/QNCircularBuffer.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace QNLib::Network::Client {

class IUrlLoader;
class IUrlLoaderDelegate;

using IUrlLoaderPtr = std::shared_ptr<IUrlLoader>;
using IUrlLoaderDelegatePtr = std::shared_ptr<IUrlLoaderDelegate>;
// The one I/O service of the recorder's service thread.
using QNLib::BoostIoServicePtr;

using ResponseHeaders = std::map<std::string, std::string>;

class IUrlLoader {
public:
    virtual ~IUrlLoader() = default;

    // The key and user data given at creation, for the delegate to tell its loaders apart.
    virtual int getKey() const = 0;
    virtual void* getUserData() const = 0;
    // True once cancel ran (the loaders cancel themselves after their final callback).
    virtual bool isCancelled() const = 0;

    // HTTP and HTTPS: the reply, header block and body (for a multipart reply the body alone, for
    // a chunked one the header block and the de-chunked body). TCP: the bytes received and not
    // yet consumed. A delegate takes what it has parsed from the front with consume(), at any
    // time; it never clears, compacts or resets the buffer, which would move the place a pending
    // read writes to.
    virtual Util::CircularBuffer& getResponseData() = 0;
    // The multipart boundary of the reply without quotes; empty when the reply is not multipart
    // (always for TCP).
    virtual const std::string& getBoundary() const = 0;
    // The request's URL; empty for TCP.
    virtual std::string getUrl() const = 0;

    // 0 with the numeric address (IPv6 scoped addresses with "%" and the interface) and the port
    // of the connection's own end (local) or of the peer (remote); -1 when there is no socket yet.
    // Throws boost::system::system_error when the socket cannot tell (not connected).
    virtual int getLocalAddress(std::string& address, int& port) const = 0;
    virtual int getRemoteAddress(std::string& address, int& port) const = 0;

    // HTTP and HTTPS: true once the reply's header block has been read; always false for TCP.
    virtual bool areResponseHeadersComplete() const = 0;
    // HTTP and HTTPS: the reply's header fields, names as received; empty for TCP.
    virtual const ResponseHeaders& getResponseHeaders() const = 0;

    // Ends the exchange at any time; only the first call acts. No callback follows.
    virtual void cancel() = 0;

    // TCP: copies the bytes, queues them for sending in call order and returns 0 (failures reach
    // urlLoaderFailed later). bytes must not be null and length must be above 0. HTTP and HTTPS:
    // -1, nothing is sent.
    virtual int write(const void* bytes, int length) = 0;
};

// The loader's callbacks. Each gets the loader, which stays alive for the duration of the call.
class IUrlLoaderDelegate {
public:
    virtual ~IUrlLoaderDelegate() = default;

    // The exchange ended normally (HTTP: a complete reply; TCP: the peer closed).
    virtual void urlLoaderComplete(const IUrlLoaderPtr& loader) = 0;
    // The exchange failed. error is zero when the failure has no system error (the HTTP loaders'
    // silence watchdog); timed_out for an exchange past its deadline (HTTP: the header block, the
    // whole reply or a stream's progress; TCP: silence); message_size for a reply past the
    // loader's size limit.
    virtual void urlLoaderFailed(const IUrlLoaderPtr& loader, const boost::system::error_code& error) = 0;
    // TCP only: the connection is up.
    virtual void urlLoaderConnected(const IUrlLoaderPtr& loader) {}
    // New bytes are in getResponseData.
    virtual void urlLoaderReceivedData(const IUrlLoaderPtr& loader) {}
    // Whether the delegate logs the failures it is told of (a camera stream that retries, and
    // keeps a camera that is down from filling the log); the loader then logs them at the debug
    // level only. By default the loader logs each failure as an error.
    virtual bool logsOwnFailures() const { return false; }
};

}  // namespace QNLib::Network::Client
