// Steps that the makers' init-reply parsers share, on the recorder side and in the viewer: what a
// reply makes of the camera's capabilities and presets, and numbers read out of reply texts.
#pragma once

#include <string_view>

#include "QNLib/Container/QNParamName.h"
#include "QNLib/Devices/HttpApiRequest.h"

namespace QNLib {
class Container;
}  // namespace QNLib

namespace QNLib::Devices {

// The PTZ capabilities that a parser gives a camera it found to pan, tilt and zoom with presets:
// eight directions, zoom and presets (71).
inline constexpr int kPtzAllWithPresets = PtzCapability::ContinuousPanTilt |
                                          PtzCapability::ContinuousDiagonals | PtzCapability::ContinuousZoom |
                                          PtzCapability::Presets;

bool startsWith(std::string_view text, std::string_view prefix);
// The same with the ASCII letters of both compared without regard to case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

// The camera reports something the user may switch on (its own motion events, its sound): a copy
// of the camera's own capability list gains a Bool capability of code with default 0 and becomes
// the camera's list, and the parameter is set to 0 unless the camera or a container above holds it.
void addOwnBoolCapability(Container* camera, ParamName code);

// Appends the presets 1 to count, each a child with Id and Name its number, leaving out a number
// that a child already has as its Id; the children there stay. So a reply read twice lists each
// preset once.
void addNumberedPresets(Container* camera, int count);

// The preset whose Id is id gets name as its Name; without one, a new last child with both. So a
// preset list read twice lists each preset once, under its newest name.
void setPreset(Container* camera, int id, std::string_view name);

// Presets the way the Sony cameras list them: the elements of a "PresetName" value taken in
// pairs (number, name), a last unpaired element ignored; the Id is the number's leading integer
// (0 when it has none, saturated when it does not fit), set as setPreset does.
void setSonyPresets(Container* camera, std::string_view value);

// The body of an HTTP reply in [begin, end), or false when its header block does not end.
bool replyBody(const char* begin, const char* end, std::string_view& body);

// Walks the capability list of the device type bound to the camera (or above it) in its order and
// stores the default of each capability that is not optional and whose parameter the camera's
// chain does not hold: a number for Bool and Int, the text for the others.
void applyRequiredCapabilityDefaults(Container* camera);

// Reads text as atoi does: leading white space, a sign, decimal digits; 0 without digits. True,
// or false when the number does not fit an int (value then holds INT_MAX or INT_MIN).
bool readLeadingInt(std::string_view text, int& value);

}  // namespace QNLib::Devices
