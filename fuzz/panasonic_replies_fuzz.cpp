// A Panasonic camera's replies: the recorder's init parser on a camera of either Panasonic type,
// the v1 type's live-id parser, and the viewer's parser (init and live id) on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/Panasonic/PanasonicCppParser.h"
#include "QNLib/Devices/Panasonic/PanasonicIpCameras.h"
#include "viewer/Classes/DeviceAPI/Panasonic/PanasonicParser.h"

namespace {

// Compares addresses with the two instances, so it also accepts a camera that parseReply moved
// from one Panasonic type to the other.
bool isPanasonic(const QNLib::IHttpApi* api) {
    return api == QNLib::PanasonicNewIpCamera::instance() || api == QNLib::PanasonicOldIpCamera::instance();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* reply = reinterpret_cast<const char*>(data);
    // One past the last byte. The input has no terminating NUL, so a parser given this pair has
    // only end to stop at.
    const char* end = reply + size;
    QNLib::IHttpApi* types[] = {QNLib::PanasonicNewIpCamera::instance(),
                                QNLib::PanasonicOldIpCamera::instance()};
    for (QNLib::IHttpApi* type : types) {
        QNLib::AutoContainer camera = QNLib::Container::create();
        camera->setApi(type);
        std::shared_ptr<QNLib::Network::Parser::IInitRequestParser> parser;
        if (type->getInitRequestParser(0, parser) != 0 || !parser) __builtin_trap();
        std::string error;
        const int result = parser->parseReply(0, reply, end, camera.get(), error);
        // A refused reply does not end the run: the checks on the type and the child count below
        // hold for -1 and -2 as well as for 0.
        if (result != 0 && result != -1 && result != -2) __builtin_trap();
        if (!isPanasonic(camera->getApi())) __builtin_trap();
        // Presets are numbered 1 to 9, each once.
        if (camera->getChildrenCount() > QNLib::Devices::PanasonicInitRequestParser::kPresetCount)
            __builtin_trap();
        camera->releaseChildren(true);

        // A fresh container, so that the count below covers only children the viewer's parser
        // added.
        QNLib::AutoContainer viewerCamera = QNLib::Container::create();
        viewerCamera->setApi(type);
        // For an empty input the view is built on a literal, as data may then be null.
        const int viewerResult =
            PanasonicParser().parseInit(std::string_view(size ? reply : "", size), viewerCamera.get(), error);
        if (viewerResult != 0 && viewerResult != -1 && viewerResult != -2) __builtin_trap();
        if (viewerCamera->getChildrenCount() > QNLib::Devices::PanasonicInitRequestParser::kPresetCount)
            __builtin_trap();
        viewerCamera->releaseChildren(true);
    }
    std::vector<std::pair<QNLib::ParamName, std::string>> values;
    const int live =
        QNLib::PanasonicOldIpCamera::instance()->createInitVideoParser()->parseReply(reply, end, values);
    // Holds in both directions: success with no value or with two traps, and so does a failure
    // that leaves exactly one.
    if ((live == 0) != (values.size() == 1)) __builtin_trap();
    // Indexing values[0] relies on the line above, which has shown that success means one element.
    if (live == 0 && (values[0].first != QNLib::Session || values[0].second.empty())) __builtin_trap();
    // The result is dropped; this call looks only for crashes and bad reads.
    PanasonicParser::parseLiveStreamId(std::string_view(size ? reply : "", size));
    return 0;
}
