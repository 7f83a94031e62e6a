// The process-wide discovery manager over its methods.
#include "QNLib/Network/Discovery/CameraDiscoveryManager.h"

#include <charconv>
#include <iterator>
#include <mutex>
#include <utility>

#include "QNLib/Network/Discovery/FoscamUdp10000CameraDiscovery.h"
#include "QNLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/SlowCallLogger.h"

namespace QNLib {
namespace {

std::mutex instanceMutex;
std::shared_ptr<CameraDiscoveryManager> processManager;

// Decimal digits only, within max.
bool parseNumber(std::string_view text, unsigned max, unsigned& out) {
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > max) return false;
    out = value;
    return true;
}

}  // namespace

bool parseProbeTarget(std::string_view text, boost::asio::ip::udp::endpoint& out) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view host = text.substr(0, colon);
    unsigned port = 0;
    if (!parseNumber(text.substr(colon + 1), 65535, port) || port == 0) return false;
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(host), ec);
    if (ec || address.is_v6() != bracketed) return false;
    out = boost::asio::ip::udp::endpoint(address, static_cast<uint16_t>(port));
    return true;
}

bool parseListenPort(std::string_view text, uint16_t& out) {
    unsigned port = 0;
    if (!parseNumber(text, 65535, port)) return false;
    out = static_cast<uint16_t>(port);
    return true;
}

std::shared_ptr<CameraDiscoveryManager> CameraDiscoveryManager::create(
    std::shared_ptr<boost::asio::io_context> ioService, const std::string& serviceName, uint16_t port) {
    return createWithSettings(std::move(ioService), serviceName, port, DiscoverySettings{});
}

std::shared_ptr<CameraDiscoveryManager> CameraDiscoveryManager::createWithSettings(
    std::shared_ptr<boost::asio::io_context> ioService, const std::string& serviceName, uint16_t port,
    const DiscoverySettings& settings) {
    Methods methods{
        FoscamUdp10000CameraDiscovery::create(ioService, settings.probeTarget, settings.listenPort)};
    return create(std::move(ioService), serviceName, port, std::move(methods));
}

std::shared_ptr<CameraDiscoveryManager> CameraDiscoveryManager::create(
    std::shared_ptr<boost::asio::io_context> ioService, const std::string& serviceName, uint16_t port,
    Methods searchMethods) {
    QN_ASSERT_SERVICE_THREAD();
    std::shared_ptr<CameraDiscoveryManager> manager(new CameraDiscoveryManager(
        MDNSBonjourCameraDiscovery::create(std::move(ioService), serviceName, port),
        std::move(searchMethods)));
    std::shared_ptr<CameraDiscoveryManager> previous;
    {
        std::lock_guard lock(instanceMutex);
        previous = std::exchange(processManager, manager);
    }
    return manager;  // a previous manager goes here, outside the lock
}

std::shared_ptr<CameraDiscoveryManager> CameraDiscoveryManager::instance() {
    std::lock_guard lock(instanceMutex);
    return processManager;
}

CameraDiscoveryManager::CameraDiscoveryManager(std::shared_ptr<MDNSBonjourCameraDiscovery> bonjour,
                                               Methods searchMethods)
    : bonjour_(std::move(bonjour)) {
    methods_.push_back(bonjour_);
    for (auto& method : searchMethods)
        if (method) methods_.push_back(std::move(method));
}

CameraDiscoveryManager::~CameraDiscoveryManager() = default;

std::string CameraDiscoveryManager::getName() const {
    return "CameraDiscoveryManager";
}

int CameraDiscoveryManager::search() {
    QN_ASSERT_SERVICE_THREAD();
    for (const auto& method : methods_) {
        const std::string name = method->getName();
        logDebug(__FILE__, __LINE__, "camera discovery search", name);
        SlowCallLogger slow(__FILE__, __LINE__, name);
        method->search();
    }
    return 0;
}

int CameraDiscoveryManager::getDevices(std::vector<DiscoveredCamera>& out) {
    QN_ASSERT_SERVICE_THREAD();
    std::vector<DiscoveredCamera> found;
    for (const auto& method : methods_) {
        method->getDevices(found);
        out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        found.clear();
    }
    return 0;
}

}  // namespace QNLib
