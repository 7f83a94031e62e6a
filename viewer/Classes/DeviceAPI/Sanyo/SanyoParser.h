// The viewer's keeper of a Sanyo camera's session cookie: the live video source runs it on the
// reply of the live-id request (116), before the picture requests, which carry the cookie.
#pragma once

#include <string>

#include "viewer/Classes/DeviceAPI/QNInitRequestParserProtocol.h"

// No state. Never fails.
class SanyoParser : public QNInitRequestParserProtocol {
public:
    // The first "Set-Cookie" header field (its name in any case): the text before its first ";"
    // becomes the camera's Cookie (70). Without one the camera is unchanged. Always 0.
    int parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, QNLib::Container* camera,
                         std::string& error) override;
};
