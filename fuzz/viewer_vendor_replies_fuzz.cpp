// A camera's reply to the viewer's parsers of the Sanyo, Trendnet, ABUS and iCanTek types. The
// first byte picks the parser: 0 Sanyo (the rest as header fields, "name: value" lines up to an
// empty line, then the body), 1 Trendnet on a camera of the Trendnet type, 2 the same on the
// TV-IP400 type, 3 ABUS, 4 iCanTek; the others are taken modulo 5.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/Abus/AbusIpCameras.h"
#include "QNLib/Devices/Sanyo/SanyoIpCamera.h"
#include "QNLib/Devices/Trendnet/TrendnetIpCameras.h"
#include "QNLib/Devices/iCanTek/iCanTekIpCameras.h"
#include "viewer/Classes/DeviceAPI/Abus/AbusParser.h"
#include "viewer/Classes/DeviceAPI/Sanyo/SanyoParser.h"
#include "viewer/Classes/DeviceAPI/Trendnet/TrendnetParser.h"
#include "viewer/Classes/DeviceAPI/iCanTek/iCanTekParser.h"

namespace {

class BytesLoader : public QNIObjCUrlLoaderView {
public:
    BytesLoader(std::string_view body, QNHeaderFields headers)
        : data_(body.begin(), body.end()), headers_(std::move(headers)) {}
    const std::vector<uint8_t>& totalData() const override { return data_; }
    const QNHeaderFields& allResponseHeaderFields() const override { return headers_; }

private:
    std::vector<uint8_t> data_;
    QNHeaderFields headers_;
};

// "name: value" lines before the first empty line, the body after it.
BytesLoader headedLoader(std::string_view text) {
    QNHeaderFields fields;
    size_t at = 0;
    while (at < text.size()) {
        size_t line = text.find('\n', at);
        if (line == std::string_view::npos) line = text.size();
        const std::string_view field = text.substr(at, line - at);
        at = line + 1;
        if (field.empty() || field == "\r") break;
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        fields.emplace(std::string(field.substr(0, colon)), std::string(field.substr(colon + 1)));
    }
    return BytesLoader(text.substr(std::min(at, text.size())), std::move(fields));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    QNLib::AutoContainer camera = QNLib::Container::create();
    std::string error;
    int result = 0;
    switch (data[0] % 5) {
        case 0:
            camera->setApi(QNLib::SanyoIpCamera::instance());
            result = SanyoParser().parseInitRequest(116, headedLoader(text), camera.get(), error);
            if (result != 0) __builtin_trap();
            break;
        case 1:
        case 2:
            camera->setApi(data[0] % 5 == 1
                               ? static_cast<QNLib::IHttpApi*>(QNLib::TrendnetIpCamera::instance())
                               : QNLib::TrendnetIpCameraIp400Ptz::instance());
            result = TrendnetParser().parseInitRequest(0, BytesLoader(text, {}), camera.get(), error);
            if (result != 0 && result != -1) __builtin_trap();
            if (data[0] % 5 == 2 && (result != 0 || camera->getChildrenCount() != 9)) __builtin_trap();
            break;
        case 3:
            camera->setApi(QNLib::AbusIpCamera::instance());
            result = AbusParser().parseInitRequest(0, BytesLoader(text, {}), camera.get(), error);
            if (result != 0 && result != -1) __builtin_trap();
            break;
        default:
            camera->setApi(QNLib::iCanTekMpeg4IpCamera::instance());
            result = iCanTekParser().parseInitRequest(0, BytesLoader(text, {}), camera.get(), error);
            if (result != 0 && result != 2) __builtin_trap();
            if ((result == 2) != (camera->getApi() == QNLib::iCanTekH264IpCamera::instance()))
                __builtin_trap();
            if (camera->getChildrenCount() != 9) __builtin_trap();
            break;
    }
    camera->releaseChildren(true);
    return 0;
}
