// The parameter lists of a recorder's camera objects, shared by the recorder's devices resource,
// which writes and reads them, and by the recorder's device type, which reads a camera list back.
#pragma once

#include <vector>

#include "QNLib/Container/QNParamName.h"

namespace QNLib {

// The parameters a camera object carries out: the settings both ways, then the Id, the PTZ
// capabilities, the video codec, the UUID and the cloud upload mode; never the Password.
const std::vector<ParamName>& deviceParamIds();
// The parameters taken from a request body: the settings and the Password; never the Id, UUID,
// video codec, cloud upload mode or PTZ capabilities.
const std::vector<ParamName>& deviceInputParamIds();

}  // namespace QNLib
