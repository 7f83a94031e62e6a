// The viewer's reader of an iCanTek camera's configuration (request 0): an H.264 camera moves to
// the H.264 type, whose second init request switches its channel to MJPEG.
#pragma once

#include <string>
#include <string_view>

#include "viewer/Classes/DeviceAPI/QNInitRequestParserProtocol.h"

// No state. Never fails.
class iCanTekParser : public QNInitRequestParserProtocol {
public:
    // Request 1 (the form's reply): 0, the camera unchanged. Otherwise parseConfiguration on the
    // reply body.
    int parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, QNLib::Container* camera,
                         std::string& error) override;

    // The first line at "\n" holding "VideoEncType" or "VideoType" (in any case) decides: when it
    // also holds "H264" (in any case) the camera gets the H.264 type and InputChannel 1. Then,
    // whatever it found, nine presets 1 to 9 replace the children, PtzCapabilities 71 and
    // IsCamera 1. 2 (run request 1) when it bound the H.264 type, else 0.
    static int parseConfiguration(std::string_view text, QNLib::Container* camera);
};
