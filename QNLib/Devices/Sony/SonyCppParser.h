// The recorder's reader of a Sony PTZ camera's preset list (the reply of request 20).
#pragma once

#include <string>

#include "QNLib/Devices/IInitRequestParser.h"

namespace QNLib::Devices {

// No state.
class SonyPtzInitRequestParser final : public Network::Parser::IInitRequestParser {
public:
    // The body's "&"-separated parts split at their first "=": a "PresetName" part's value gives
    // the presets (setSonyPresets: a preset already there keeps its place and takes the new name)
    // and PtzCapabilities 120. 0; -1 without a header end (or without a camera), logged, the
    // camera unchanged.
    int parseReply(int requestId, const char* begin, const char* end, Container* camera,
                   std::string& errorText) override;
};

}  // namespace QNLib::Devices
