// This system's own recorder type: its identity; the API's request table is added on top.
#include "QNLib/Devices/QunellNvrApi.h"

#include <iterator>

namespace QNLib {

QunellNvrApi* QunellNvrApi::instance() {
    // Never destroyed: registries and containers keep raw pointers to it until the process ends.
    static QunellNvrApi* const api = new QunellNvrApi;
    return api;
}

int QunellNvrApi::getCategory() const {
    return DeviceCategory::QunellNvr;
}

std::string QunellNvrApi::getFriendlyName() const {
    return "Vistrel";
}

std::string QunellNvrApi::getDeviceType() const {
    return "Qunell.NVR";
}

void getNvrApis(IHttpApi* const*& table, int& count) {
    static IHttpApi* const apis[] = {QunellNvrApi::instance()};
    table = apis;
    count = static_cast<int>(std::size(apis));
}

}  // namespace QNLib
