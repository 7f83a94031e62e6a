// One recorder per recording location: the first claim of a location folder in this process takes
// its lock file (FolderLock), later claims of the same folder share it, and the lock goes with the
// last claim. A location whose lock another process holds is another recorder's: a recorder
// neither records, recovers nor deletes there (a copied data folder names its original's
// locations).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "QNLib/Util/FolderLock.h"

namespace QNLib::Storage {

// The lock file's name in the location folder.
inline constexpr const char* kLocationLockName = "vistrel-storage.lock";

using LocationClaim = std::shared_ptr<const Util::FolderLock>;

// Claims the location folder for this process: Taken (claim set), HeldElsewhere (holder is the
// other process's id, 0 when unknown) or Failed (error says why: a missing or read-only folder).
// Callable from any thread.
Util::FolderLock::Result claimLocation(const std::string& location, LocationClaim& claim, pid_t& holder,
                                       std::string& error);

}  // namespace QNLib::Storage
