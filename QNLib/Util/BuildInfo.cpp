// The build constants of ApplicationInfo.cmake.
#include "QNLib/Util/BuildInfo.h"

namespace QNLib::Util {

const BuildInfo& buildInfo() {
    static constexpr BuildInfo info{QN_APP_NAME, QN_APP_VERSION, QN_APP_IDENTIFIER, QN_APP_WEB_URL,
                                    QN_APP_SUPPORT_EMAIL};
    return info;
}

}  // namespace QNLib::Util
