// The application-information container: what the rest of the system reads about the
// application itself (name, version, identifier, web and support addresses).
#pragma once

#include "QNLib/Container/QNContainer.h"

namespace QNLib {

// The process-wide container, made by createApplicationInfo on the first call (thread-safe) and
// kept until the process ends. Read it only: it is shared by every thread.
AutoContainer getApplicationInfo();

// A new container without parent holding AppUrl (205), AppAboutAppUrl (206), AppBuiltInHelpUrl
// (207), AppTechSupportEmailUrl (210), AppFriendlyName (212: name, " ", version), the identifier
// (227), version (229) and name (228), and AppIsPTZAvailable (213) "1", from the build constants.
AutoContainer createApplicationInfo();

}  // namespace QNLib
