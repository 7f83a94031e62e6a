// A Sony PTZ camera's preset list: the recorder's reader on the whole reply and the viewer's on
// the body after the header (or the whole bytes when there is no header end). Both read the
// presets the same way, so they give the same children.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/Sony/SonyCppParser.h"
#include "QNLib/Devices/Sony/SonyIpCameras.h"
#include "viewer/Classes/DeviceAPI/Sony/SonyParser.h"

namespace {

std::string presetsOf(const QNLib::Container* camera) {
    std::string out;
    for (int i = 0; i < camera->getChildrenCount(); ++i)
        out += camera->getChildAt(i)->getParam(QNLib::Id, false) + "=" +
               camera->getChildAt(i)->getParam(QNLib::Name, false) + ";";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* reply = reinterpret_cast<const char*>(data);
    const char* end = reply + size;
    QNLib::AutoContainer camera = QNLib::Container::create();
    camera->setApi(QNLib::SonyPTZIpCamera::instance());
    std::string error;
    const int result =
        QNLib::Devices::SonyPtzInitRequestParser().parseReply(20, reply, end, camera.get(), error);
    if (result != 0 && result != -1) __builtin_trap();

    const char* body = nullptr;
    const bool headed = size > 0 && QNLib::String::findHeaderEndInRange(reply, end, &body);
    if ((result == 0) != headed) __builtin_trap();
    QNLib::AutoContainer viewerCamera = QNLib::Container::create();
    viewerCamera->setApi(QNLib::SonyPTZIpCamera::instance());
    SonyParser::parseReplyText(headed ? std::string_view(body, static_cast<size_t>(end - body))
                                      : std::string_view(size ? reply : "", size),
                               viewerCamera.get());
    if (viewerCamera->getParamInt(QNLib::PtzCapabilities, false) != 120) __builtin_trap();
    if (headed && presetsOf(camera.get()) != presetsOf(viewerCamera.get())) __builtin_trap();
    camera->releaseChildren(true);
    viewerCamera->releaseChildren(true);
    return 0;
}
