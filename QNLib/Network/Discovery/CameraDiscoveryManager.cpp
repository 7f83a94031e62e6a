// The process-wide discovery manager over its methods.
#include "QNLib/Network/Discovery/CameraDiscoveryManager.h"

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

}  // namespace

std::shared_ptr<CameraDiscoveryManager> CameraDiscoveryManager::create(
    std::shared_ptr<boost::asio::io_context> ioService, const std::string& serviceName, uint16_t port) {
    Methods methods{FoscamUdp10000CameraDiscovery::create(ioService)};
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
        logInfo(__FILE__, __LINE__, "camera discovery search", name);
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
