// Texts that several of the viewer's classes show, each in the user's language.
#pragma once

#include <string>

namespace QNCommonStrings {

// "Could not detect device model": a camera's reply named no model.
std::string coundNotDetectDeviceModel();

}  // namespace QNCommonStrings
