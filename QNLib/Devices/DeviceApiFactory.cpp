// The two registries of device types and the brand grouping of the add-camera choosers.
#include "QNLib/Devices/DeviceApiFactory.h"

#include <cassert>
#include <vector>

#include <boost/algorithm/string/trim.hpp>

#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/LocalFileApis.h"
#include "QNLib/Devices/QunellNvrApi.h"
#include "QNLib/Util/Log.h"

namespace QNLib {
namespace {

// The generic brand sorts before every maker's name.
const char* const kGenericBrand = " Generic";

DeviceApiMap* makeRegistry(void (*seeds)(IHttpApi* const*&, int&)) {
    // Held for the life of the process: types looked up during static destruction stay found.
    auto* registry = new DeviceApiMap;
    IHttpApi* const* table = nullptr;
    int count = 0;
    seeds(table, count);
    for (int i = 0; i < count; ++i) (*registry)[table[i]->getDeviceType()] = table[i];
    return registry;
}

// Function-local statics give the one-time creation that a first use from two threads needs.
DeviceApiMap& mainRegistry() {
    static DeviceApiMap* registry = makeRegistry(&getNvrApis);
    return *registry;
}

DeviceApiMap& hiddenRegistry() {
    static DeviceApiMap* registry = makeRegistry(&getLocalFileApis);
    return *registry;
}

IHttpApi* findIn(const DeviceApiMap& registry, const std::string& typeId) {
    const auto it = registry.find(typeId);
    return it == registry.end() ? nullptr : it->second;
}

template <typename Matches>
int countMatching(Matches matches) {
    int count = 0;
    for (const auto& [typeId, api] : mainRegistry()) {
        if (matches(api->getCategory())) ++count;
    }
    return count;
}

template <typename Matches>
IHttpApi* matchingAt(Matches matches, int index) {
    if (index < 0) return nullptr;
    for (const auto& [typeId, api] : mainRegistry()) {
        if (matches(api->getCategory()) && index-- == 0) return api;
    }
    return nullptr;
}

std::string trimmed(const std::string& text) {
    return boost::algorithm::trim_copy(text);
}

}  // namespace

IHttpApi* DeviceApiFactory::getApi(const std::string& typeId) {
    if (IHttpApi* api = findIn(mainRegistry(), typeId)) return api;
    return findIn(hiddenRegistry(), typeId);
}

IHttpApi* DeviceApiFactory::getApiByType(const std::string& typeId) {
    return getApi(typeId);
}

void DeviceApiFactory::registerApi(const std::string& typeId, IHttpApi* api) {
    assert(api && "api");
    mainRegistry()[typeId] = api;
}

void DeviceApiFactory::registerHiddenApi(const std::string& typeId, IHttpApi* api) {
    assert(api && "api");
    hiddenRegistry()[typeId] = api;
}

int DeviceApiFactory::getApiCount(int category) {
    return countMatching([category](int c) { return c == category; });
}

IHttpApi* DeviceApiFactory::getApiAt(int category, int index) {
    return matchingAt([category](int c) { return c == category; }, index);
}

int DeviceApiFactory::getServerApiCount() {
    return countMatching(isServerCategory);
}

IHttpApi* DeviceApiFactory::getServerApiAt(int index) {
    return matchingAt(isServerCategory, index);
}

DeviceBrandMap DeviceApiFactory::getBrandsInCategory(int category) {
    DeviceBrandMap brands;
    for (const auto& [typeId, api] : mainRegistry()) {
        if (api->getCategory() != category) continue;
        const std::string name = api->getFriendlyName();
        const std::string deviceType = api->getDeviceType();
        std::vector<std::string> parts;
        if (!deviceType.empty() && deviceType.front() == ' ') {
            parts = {"Generic", name};
        } else {
            parts = String::split(name, "|");
        }
        // The built-in tables hold no name with two bars; one from elsewhere is left out.
        assert(parts.size() <= 2 && "could not parse camera type name");
        if (parts.size() > 2) {
            logErrorString(__FILE__, __LINE__, "could not parse camera type name", name.c_str());
            continue;
        }
        std::string brand = trimmed(parts[0]);
        if (brand == "Generic") brand = kGenericBrand;
        const std::string model = parts.size() == 2 ? trimmed(parts[1]) : brand;
        brands[brand][model] = api;
    }
    return brands;
}

const DeviceApiMap& DeviceApiFactory::getApis() {
    return mainRegistry();
}

const DeviceApiMap& DeviceApiFactory::getHiddenApis() {
    return hiddenRegistry();
}

}  // namespace QNLib
