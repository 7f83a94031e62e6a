// What the platform layer reads of the mounted file systems: the kernel's mount table and the
// volumes over it. The entries and the rule that picks the volumes are the core's
// (QNLib/Util/MountTable.h); callers of these link qnos_linux.
#pragma once

#include <string>
#include <vector>

#include "QNLib/Util/MountTable.h"

namespace QNLib::Util {

// Reads a table in the fstab format (/proc/self/mounts, /etc/mtab) with getmntent_r, in table
// order. Returns 0, or kMountTableCannotOpen (logged with the path) with out left empty.
int readMountTable(const std::string& path, std::vector<MountEntry>& out);

}  // namespace QNLib::Util

namespace QNLib::Util::FileSystem {

// The volumes that may hold recordings: "/" first, then the mount points of /proc/self/mounts
// whose file-system type isVolumeFileSystemType keeps, in table order, each once, when they are
// directories after following links. The mount table's path is a parameter for fixtures. A table
// that cannot be read is logged and gives "/" alone.
std::vector<std::string> listVolumes(const std::string& mountTable = "/proc/self/mounts");

}  // namespace QNLib::Util::FileSystem
