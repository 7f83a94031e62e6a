// A camera's answer to the root probe, any bytes at all: a base is taken only from a 3xx reply
// with an absolute Location, and is then scheme "://" host ":" port with a port a socket can have;
// anything else leaves the camera's base as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Recorder/CameraClient.h"

namespace {

constexpr QNLib::ParamName kRedirectBase = static_cast<QNLib::ParamName>(10008);

bool isBase(const std::string& base) {
    const size_t scheme = base.find("://");
    const size_t colon = base.rfind(':');
    if (scheme == std::string::npos || colon == std::string::npos || colon <= scheme + 3) return false;
    const std::string port = base.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int number = std::stoi(port);
    return number >= 1 && number <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QNLib::AutoContainer camera = QNLib::Container::create();
    camera->setParam(QNLib::Address, "192.0.2.7");
    camera->setParamInt(QNLib::Port, 8080);
    const char* begin = reinterpret_cast<const char*>(data);
    std::string base;
    const bool taken = QNLib::Recorder::CameraClient::checkRedirect(begin, begin + size, camera.get(), base);
    if (taken != camera->hasParam(kRedirectBase, false)) __builtin_trap();
    if (taken && (camera->getParam(kRedirectBase, false) != base || !isBase(base))) __builtin_trap();
    if (!taken && !base.empty()) __builtin_trap();
    return 0;
}
