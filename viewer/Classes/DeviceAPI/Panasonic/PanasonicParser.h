// The viewer's reader of Panasonic replies, the twin of the recorder's
// (QNLib/Devices/Panasonic/PanasonicCppParser.h) with the sound of the models that have it, and
// the reader of the v1 type's live-stream id for the viewer's own video.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "viewer/Classes/DeviceAPI/QNInitRequestParserProtocol.h"

// No state.
class PanasonicParser : public QNInitRequestParserProtocol {
public:
    // The reply body of the loader through parseInit.
    int parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, QNLib::Container* camera,
                         std::string& error) override;

    // The reply body (logged, its first KiB). Panasonic type: lines at "\n" split at ":" into
    // ModelName and Function; other types: NAME= among white-space separated tokens. A model on
    // the v1 list binds the v1 type (with 71 and the presets for a v1 pan-tilt-zoom model); a
    // model of the sound list, or a Function code of ten characters whose fifth and sixth are
    // "01", gains the sound capability and AudioCodec 1; every model found sets IsCamera 1, and
    // one off the v1 list ModelName "Panasonic <model>". 0; -1 "empty response" for no bytes; -2
    // "unknown model".
    int parseInit(std::string_view data, QNLib::Container* camera, std::string& error);
    // The family's PtzCapabilities and the presets, as the recorder's parser sets them.
    static void setPtz(std::string_view code, std::string_view modelName, QNLib::Container* container);
    // The value of the first white-space separated token named UID, or nothing.
    static std::optional<std::string> parseLiveStreamId(std::string_view text);

    // The reply is logged up to this many bytes.
    static constexpr size_t kLoggedReplyBytes = 1024;
};
