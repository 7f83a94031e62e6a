// The viewer's reader of a CNB camera's init replies: the model, pan-tilt-zoom and motion of the
// parameter list (request 0). The recorder reads neither reply.
#pragma once

#include <string>
#include <string_view>

#include "viewer/Classes/DeviceAPI/QNInitRequestParserProtocol.h"

// No state. Never fails.
class CNBParser : public QNInitRequestParserProtocol {
public:
    // Request 0: reads the reply body and answers 2 (run request 1). Any other request: 0, the
    // camera untouched.
    int parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, QNLib::Container* camera,
                         std::string& error) override;

    // Lines at "\n" split at their first "=": "sysinfo.modelname" (else "sysinfo.platform") the
    // ModelName, "ptzcfg." keys nine presets and PtzCapabilities 71 for a camera without children,
    // "event.inmotionflag" 1 the motion capability; IsCamera 1 and NeedAudio 0 always.
    static void parseParameterList(std::string_view text, QNLib::Container* camera);
};
