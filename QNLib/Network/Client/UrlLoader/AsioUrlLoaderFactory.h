// The process-wide maker of the HTTP, HTTPS and TCP loaders; it owns the one I/O service of the
// recorder's service thread, on which every loader it makes runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"

namespace QNLib::Network::Client {

class AsioUrlLoaderFactory {
public:
    static AsioUrlLoaderFactory& instance();

    AsioUrlLoaderFactory() = default;
    AsioUrlLoaderFactory(const AsioUrlLoaderFactory&) = delete;
    AsioUrlLoaderFactory& operator=(const AsioUrlLoaderFactory&) = delete;

    // Replaces the service (not null); loaders made earlier keep theirs. Called by the service
    // thread when it starts, before it makes loaders.
    void setService(BoostIoServicePtr service);
    BoostIoServicePtr getService() const;
    // A new I/O service for setService; the service thread then runs it (getService).
    void installNewIoService();

    // An HTTPS loader when the URL begins with "https" in any letter case, else a plain HTTP
    // loader (any other scheme, or none, uses port 80 unless the URL names one); started at once.
    // A service must be set and the delegate must not be null. Network failures reach the
    // delegate; only an HTTPS URL without a host throws std::invalid_argument("Could not parse
    // URI"). Call on the service thread. deadlines bound the exchange beside the silence
    // watchdog (see ExchangeDeadlines).
    IUrlLoaderPtr createLoader(const IUrlLoaderDelegatePtr& delegate, const HttpServer::Request& request,
                               int key, void* userData, const ExchangeDeadlines& deadlines = {});
    // A TCP loader connecting to host:port (IPv4). A timeout of 3 s or more turns on the silence
    // watchdog: timeoutSeconds / 3 periods of 3 s without a completed read, counted from the
    // first completed write, fail the loader; below 3 s a silent peer keeps the connection open.
    IUrlLoaderPtr createTcpLoader(const IUrlLoaderDelegatePtr& delegate, const std::string& host, int port,
                                  int timeoutSeconds, int key, void* userData);

private:
    mutable std::mutex mutex_;  // guards ioService_ alone: the service thread and its starter
    BoostIoServicePtr ioService_;
};

}  // namespace QNLib::Network::Client
