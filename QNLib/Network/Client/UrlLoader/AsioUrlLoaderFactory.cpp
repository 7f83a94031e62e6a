// The process-wide loader factory: picks the loader class by the URL's scheme and starts it.
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"

#include <algorithm>
#include <cassert>
#include <cctype>

#include <boost/asio/io_context.hpp>

#include "QNLib/Network/Client/UrlLoader/HttpsUrlLoader.h"
#include "QNLib/Network/Client/UrlLoader/TcpUrlLoader.h"
#include "QNLib/Network/Client/UrlLoader/UrlLoader.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network::Client {
namespace {

bool isHttpsUrl(const std::string& url) {
    static constexpr std::string_view kHttps = "HTTPS";
    if (url.size() < kHttps.size()) return false;
    return std::equal(kHttps.begin(), kHttps.end(), url.begin(),
                      [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); });
}

}  // namespace

AsioUrlLoaderFactory& AsioUrlLoaderFactory::instance() {
    static AsioUrlLoaderFactory factory;
    return factory;
}

void AsioUrlLoaderFactory::setService(BoostIoServicePtr service) {
    assert(service && "ioService");
    const std::lock_guard lock(mutex_);
    ioService_ = std::move(service);
}

BoostIoServicePtr AsioUrlLoaderFactory::getService() const {
    const std::lock_guard lock(mutex_);
    return ioService_;
}

void AsioUrlLoaderFactory::installNewIoService() {
    setService(std::make_shared<boost::asio::io_context>());
}

IUrlLoaderPtr AsioUrlLoaderFactory::createLoader(const IUrlLoaderDelegatePtr& delegate,
                                                 const HttpServer::Request& request, int key, void* userData,
                                                 const ExchangeDeadlines& deadlines) {
    QN_ASSERT_SERVICE_THREAD();
    const BoostIoServicePtr service = getService();
    assert(service && "ioService_");
    assert(delegate && "delegate");
    if (isHttpsUrl(request.uri)) {
        auto loader = std::make_shared<HttpsUrlLoader>(delegate, request, service, key, userData, deadlines);
        loader->init();
        return loader;
    }
    auto loader = std::make_shared<UrlLoader>(delegate, request, service, key, userData, deadlines);
    loader->init();
    return loader;
}

IUrlLoaderPtr AsioUrlLoaderFactory::createTcpLoader(const IUrlLoaderDelegatePtr& delegate,
                                                    const std::string& host, int port, int timeoutSeconds,
                                                    int key, void* userData) {
    QN_ASSERT_SERVICE_THREAD();
    const BoostIoServicePtr service = getService();
    assert(service && "ioService_");
    assert(delegate && "delegate");
    auto loader = std::make_shared<TcpUrlLoader>(delegate, service, key, userData, timeoutSeconds);
    loader->connect(host, port);
    return loader;
}

}  // namespace QNLib::Network::Client
