// The entries of the kernel's mount table and the rule that picks the real file systems from them:
// the storage list and the volume list both read volumes through these. Reading the table is the
// platform layer's (QNLibOS/Linux/MountTable.h).
#pragma once

#include <string>
#include <vector>

namespace QNLib::Util {

struct MountEntry {
    std::string device;
    std::string mountPoint;  // with the table's "\040"-style escapes decoded
    std::string type;
};

// Results of readMountTable (QNLibOS/Linux/MountTable.h).
inline constexpr int kMountTableCannotOpen = -1;

// True for the file systems that can hold recordings: local disks (ext2/3/4, xfs, btrfs, f2fs,
// zfs, vfat, exfat, ntfs, ntfs3, fuseblk) and network shares (nfs, nfs4, cifs). Pseudo and
// memory file systems (proc, sysfs, tmpfs, overlay, ...) are not.
bool isVolumeFileSystemType(const std::string& type);

// The volume rule over a read table: "/" first, then each kept entry's mount point once, in
// table order. Whether a mount point is a directory is checked by listVolumes, not here.
std::vector<std::string> volumeMountPoints(const std::vector<MountEntry>& table);

}  // namespace QNLib::Util
