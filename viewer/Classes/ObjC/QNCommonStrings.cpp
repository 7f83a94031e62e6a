#include "viewer/Classes/ObjC/QNCommonStrings.h"

#include "viewer/Classes/ObjC/QNLocalizedString.h"

namespace QNCommonStrings {

std::string coundNotDetectDeviceModel() {
    return QNLocalizedString("Could not detect device model");
}

}  // namespace QNCommonStrings
