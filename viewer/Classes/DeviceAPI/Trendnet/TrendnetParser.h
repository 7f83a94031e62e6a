// The viewer's reader of a Trendnet camera's parameter list (request 0): the model and, for the
// models with pan and tilt, the presets by position. A TV-IP400 gets its nine fixed presets.
#pragma once

#include <string>
#include <string_view>

#include "viewer/Classes/DeviceAPI/QNInitRequestParserProtocol.h"

// No state.
class TrendnetParser : public QNInitRequestParserProtocol {
public:
    // A camera of the TV-IP400 type: nine presets 1 to 9, PtzCapabilities 65, IsCamera 1, the
    // reply unread; 0. Any other: parseParameterList.
    int parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, QNLib::Container* camera,
                         std::string& error) override;

    // Lines at "\n" split at their first "=" (a line without one, or with it first or last, is
    // skipped): "ModelName" the model (the last such line), every key beginning "Position" a preset
    // name in order. No model: -1 and "Unexpected response from the server" (in the user's
    // language), the camera unchanged. Else ModelName, IsCamera 1, the children replaced: for the
    // models with pan and tilt one preset per position (Ids from 1) and PtzCapabilities 65 (1
    // without positions), for any other no presets and no PtzCapabilities; 0.
    static int parseParameterList(std::string_view text, QNLib::Container* camera, std::string& error);
};
