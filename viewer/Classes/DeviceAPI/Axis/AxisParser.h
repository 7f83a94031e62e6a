// The viewer's reader of an Axis camera's reply to init request 0, the twin of the recorder's
// (QNLib/Devices/Axis/AxisCppParser.h): the same keys and steps, with the viewer's own ways of
// splitting the lines, finding the picture and the presets, and wording its errors.
#pragma once

#include <string>
#include <string_view>

#include "viewer/Classes/DeviceAPI/QNInitRequestParserProtocol.h"

namespace QNLib {
struct Resolution;
}  // namespace QNLib

// No state.
class AxisParser : public QNInitRequestParserProtocol {
public:
    // The reply body of the loader through parseInit. On request 0 a refusal (-1) of a generation
    // 3 or 2 one-input camera moves it to the next older generation and answers 1; another
    // refusal is returned as it is; 0 sets IsCamera 1.
    int parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, QNLib::Container* camera,
                         std::string& error) override;

    // Generation 1: a picture longer than 99 bytes that begins with 0xFF 0xD8 (else -1 for a
    // short one, -2, "Could not get JPEG image from the camera"). Otherwise the parameter list:
    // lines at "\n" split at their first "=" (neither first nor last), 0; -1 without a number of
    // sources, the error "Unexpected response from the server" (in the user's language), a line
    // break and the reply; -1 for four sources on a camera of no Axis type.
    int parseInit(int requestNumber, std::string_view data, QNLib::Container* camera, std::string& error);
    // The camera's sizes from a "root.Properties.Image.Resolution" value, each item trimmed first;
    // 0 when one was added, else -1.
    static int setResolutions(std::string_view value, QNLib::Container* container);
    // PtzCapabilities 71 and the presets of the whole reply text in place of the children; 0.
    static int parsePTZ(std::string_view text, QNLib::Container* container);
    // The five sizes known by name ("D1", "4CIF", "CIF", "QCIF", "16CIF").
    static bool getNamedResolution(std::string_view name, QNLib::Resolution& out);
};
