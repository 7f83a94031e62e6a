// The one start-up routine that enters every built-in device type in the registry.
#pragma once

namespace QNLib {

// Runs its registrations once per process, whoever calls it and however often. The entry point
// calls it before any thread starts, since the registry takes no lock; tests call it before
// they look types up.
void registerDeviceTypes();

}  // namespace QNLib
