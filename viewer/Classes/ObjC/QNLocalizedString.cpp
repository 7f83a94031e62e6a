#include "viewer/Classes/ObjC/QNLocalizedString.h"

std::string QNLocalizedString(std::string_view key) {
    return std::string(key);
}
