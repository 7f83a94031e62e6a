// Parameter codes of the model tree (ParamName) and their text names, user-visible labels and help
// sentences. The codes and texts come from data/ParamNames.tsv, turned into tables at build time.
#pragma once

#include <string>
#include <string_view>

namespace QNLib {

// The code of one container parameter. The text name of a code is also its JSON key in the API, in
// the model's JSON form and in camera-type definitions. Codes of 10000 and above are values the
// system computes while it runs. Some codes in use have no text name (96, the RTSP port of a device
// URL; 10008, the base URL after a redirect; ...): they have no enumerator here either.
enum ParamName : int {
#include "QNLib/Container/ParamNameCodes.inc"
};

// The text name, or "" when the code has none. The reference stays valid for the whole process.
const std::string& paramNameToString(int code);
// The code whose text name equals the text exactly (case matters), or 0 when none does.
ParamName paramNameFromString(std::string_view text);
// The user-visible label: the label of the code when it has one, else its text name ("" for a
// code without a name).
const std::string& paramDisplayName(int code);
// The help sentence of the settings sheets, or "".
const std::string& paramHelpText(int code);

}  // namespace QNLib
