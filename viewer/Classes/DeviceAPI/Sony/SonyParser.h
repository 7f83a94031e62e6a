// The viewer's reader of a Sony PTZ camera's preset list (the reply of request 20).
#pragma once

#include <string>
#include <string_view>

#include "viewer/Classes/DeviceAPI/QNInitRequestParserProtocol.h"

// No state. Never fails.
class SonyParser : public QNInitRequestParserProtocol {
public:
    // parseReplyText on the reply body; 0.
    int parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, QNLib::Container* camera,
                         std::string& error) override;

    // PtzCapabilities 120 and IsCamera 1 at once; the "&"-separated parts split at their first
    // "=": a "PresetName" value gives the presets as the recorder's reader takes them (a preset
    // already there keeps its place and takes the new name).
    static void parseReplyText(std::string_view text, QNLib::Container* camera);
};
