// The recorder's reader of an Axis camera's reply to init request 0: the parameter list of
// generations 3 and 2 (one "key=value" a line, keys dotted paths beginning "root."), or the
// picture of generation 1. It writes what it learns into the camera's container and moves the
// camera to the Axis type that fits it.
#pragma once

#include <string>
#include <string_view>

#include "QNLib/Devices/IInitRequestParser.h"

namespace QNLib {
struct Resolution;
}  // namespace QNLib

namespace QNLib::Devices {

// No state: the types hand out a new one for every reply.
class AxisInitRequestParser : public Network::Parser::IInitRequestParser {
public:
    // 0: understood (IsCamera set to 1). 1: init request 0 of a generation 3 or 2 one-input
    // camera found no number of sources, so the camera now has the next older generation and
    // its init starts again. -1 or -2: refused, errorText saying why when it knows ("Unexpected
    // number of inputs", "Could not get JPEG image from the camera").
    int parseReply(int requestId, const char* begin, const char* end, Container* camera,
                   std::string& errorText) override;

    // The sizes some cameras list by name: "D1" 720x480, "4CIF" 704x480, "CIF" 352x240, "QCIF"
    // 176x120, "16CIF" 1408x1152, each with the name as its command. False for any other text.
    static bool namedResolution(std::string_view name, Resolution& out);

    // One item of a size list, split at its "x" into width and height texts or not split: a size
    // of two numbers above 0 (the camera's Width and Height too when it has none of its own), or
    // a named size. True when one was added.
    static bool addListedSize(Container* camera, std::string_view item, bool split,
                              std::string_view widthText, std::string_view heightText);

    // The last steps of a parameter list that named its sources, once the camera has its type:
    // the motion capability when the list has motion keys, the sound capability and codec when
    // sound is on with an encoding known ("g711"; "g726" at "24000" or "32000" bits a second)
    // and NeedAudio 0 otherwise, then the defaults of the type's required capabilities.
    static void applyFeatures(Container* camera, bool motion, bool audioOn, const std::string& encoding,
                              const std::string& bitRate);

private:
    int parseParameterList(const char* begin, const char* end, Container* camera, std::string& errorText);
    // The container's sizes from a "root.Properties.Image.Resolution" value; 0, or -1 when the
    // value named none.
    static int parseResolutions(const std::string& value, Container* camera);
    static void parsePtzPresets(std::string_view reply, Container* camera);
};

}  // namespace QNLib::Devices
