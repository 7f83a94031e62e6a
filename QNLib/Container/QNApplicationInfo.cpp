// The application-information container, built from the build constants.
#include "QNLib/Container/QNApplicationInfo.h"

#include <mutex>
#include <string>

#include "QNLib/Util/BuildInfo.h"

namespace QNLib {
namespace {
// Codes without a text name.
constexpr auto kAppIdentifier = static_cast<ParamName>(227);
constexpr auto kAppName = static_cast<ParamName>(228);
constexpr auto kAppVersion = static_cast<ParamName>(229);
}  // namespace

AutoContainer createApplicationInfo() {
    const auto& build = Util::buildInfo();
    AutoContainer info = Container::create();
    info->setParam(AppUrl, build.webUrl);
    info->setParam(AppAboutAppUrl, build.webUrl);
    info->setParam(AppBuiltInHelpUrl, build.webUrl);
    info->setParam(AppTechSupportEmailUrl, build.supportEmail);
    info->setParam(AppFriendlyName, std::string(build.name) + " " + build.version);
    info->setParam(kAppIdentifier, build.identifier);
    info->setParam(kAppVersion, build.version);
    info->setParam(kAppName, build.name);
    info->setParam(AppIsPTZAvailable, "1");
    return info;
}

AutoContainer getApplicationInfo() {
    static std::once_flag once;
    static AutoContainer info;
    std::call_once(once, [] { info = createApplicationInfo(); });
    return info;
}

}  // namespace QNLib
