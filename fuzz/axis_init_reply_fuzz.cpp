// A camera's reply to init request 0 of an Axis type: the first byte picks one of the six types,
// bound to a fresh camera, and the rest goes to the recorder's parser (as the whole reply) and to
// the viewer's (as the reply body). Each answers one of its results and leaves a type of the
// family bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/Axis/AxisCppParser.h"
#include "QNLib/Devices/Axis/AxisIpCameras.h"
#include "viewer/Classes/DeviceAPI/Axis/AxisParser.h"

namespace {

QNLib::IHttpApi* typeOf(uint8_t choice) {
    switch (choice % 6) {
        case 0:
            return QNLib::AxisVapix3IpCamera::instance();
        case 1:
            return QNLib::AxisVapix3IpCamera4Channels::instance();
        case 2:
            return QNLib::AxisVapix2IpCamera::instance();
        case 3:
            return QNLib::AxisVapix2IpCamera4Channels::instance();
        case 4:
            return QNLib::AxisVapix1IpCamera::instance();
        default:
            return QNLib::AxisVapix1IpCamera4Channels::instance();
    }
}

class Loader : public QNIObjCUrlLoaderView {
public:
    Loader(const uint8_t* data, size_t size) : data_(data, data + size) {}
    const std::vector<uint8_t>& totalData() const override { return data_; }
    const QNHeaderFields& allResponseHeaderFields() const override { return headers_; }

private:
    std::vector<uint8_t> data_;
    QNHeaderFields headers_;
};

void check(int result, const QNLib::Container* camera) {
    if (result != 0 && result != 1 && result != -1 && result != -2) __builtin_trap();
    if (!QNLib::isAxisApi(camera->getApi())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    QNLib::IHttpApi* type = typeOf(data[0]);
    const char* reply = reinterpret_cast<const char*>(data + 1);
    {
        QNLib::AutoContainer camera = QNLib::Container::create();
        camera->setApi(type);
        std::shared_ptr<QNLib::Network::Parser::IInitRequestParser> parser;
        if (type->getInitRequestParser(0, parser) != 0 || !parser) __builtin_trap();
        std::string error;
        check(parser->parseReply(0, reply, reply + size - 1, camera.get(), error), camera.get());
        camera->releaseChildren(true);
    }
    {
        QNLib::AutoContainer camera = QNLib::Container::create();
        camera->setApi(type);
        std::string error;
        check(AxisParser().parseInitRequest(0, Loader(data + 1, size - 1), camera.get(), error),
              camera.get());
        camera->releaseChildren(true);
    }
    return 0;
}
