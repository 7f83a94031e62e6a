// The three operations of the model tree (QNLib/Container/QNContainer.h) that ask a container's
// device type: defined here, beside the device API they call, so that the model tree's library
// needs nothing above the core. Whoever gives containers device types links this library anyway.
#include <cstdint>
#include <iterator>
#include <set>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/IHttpApi.h"

namespace QNLib {

void Container::selectClosestResolution() {
    const int width = getParamInt(Width, true);
    const int height = getParamInt(Height, true);
    if (width == 0 || height == 0) return;
    if (resolutions_.empty()) {
        const IHttpApi* api = getApi();
        if (!api) return;
        const std::set<Resolution>* sizes = api->getResolutions();
        if (!sizes) return;
        resolutions_ = *sizes;
        if (resolutions_.empty()) return;
    }
    // Width and Height are user settings: their product and the distances need 64 bits (two
    // int areas differ by less than 2^63, so the difference cannot overflow).
    const int64_t wanted = static_cast<int64_t>(width) * height;
    auto distance = [wanted](const Resolution& r) {
        const int64_t d = r.area() - wanted;
        return d < 0 ? -d : d;
    };
    auto best = resolutions_.begin();
    int64_t bestDistance = distance(*best);
    for (auto it = std::next(best); it != resolutions_.end(); ++it) {
        const int64_t d = distance(*it);
        if (d < bestDistance) {
            best = it;
            bestDistance = d;
        }
    }
    const Resolution chosen = *best;
    setParamInt(Width, chosen.width);
    setParamInt(Height, chosen.height);
    setParam(ResolutionCmd, chosen.name);
}

void Container::setApi(IHttpApi* api) {
    api_ = api;
    if (api) setParam(DeviceType, api->getDeviceType());
}

void Container::getCapabilities(CapabilityList& out) const {
    if (const IHttpApi* api = getApi())
        if (const CapabilityList* typeList = api->getCapabilities())
            for (const auto& [key, capability] : typeList->keyedEntries())
                out.set(CapabilityList::codeOfKey(key), capability);
    if (&out == &capabilities_) return;
    for (const auto& [key, capability] : capabilities_.keyedEntries())
        out.set(CapabilityList::codeOfKey(key), capability);
}

}  // namespace QNLib
