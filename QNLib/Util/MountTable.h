// The kernel's mount table and the rule that picks the real file systems from it: the storage
// list and the volume list both read volumes through these.
#pragma once

#include <string>
#include <vector>

namespace QNLib::Util {

struct MountEntry {
    std::string device;
    std::string mountPoint;  // with the table's "\040"-style escapes decoded
    std::string type;
};

// Results of readMountTable.
inline constexpr int kMountTableCannotOpen = -1;

// Reads a table in the fstab format (/proc/self/mounts, /etc/mtab) with getmntent_r, in table
// order. Implemented by the platform layer (qnos_linux). Returns 0, or kMountTableCannotOpen
// (logged with the path) with out left empty.
int readMountTable(const std::string& path, std::vector<MountEntry>& out);

// True for the file systems that can hold recordings: local disks (ext2/3/4, xfs, btrfs, f2fs,
// zfs, vfat, exfat, ntfs, ntfs3, fuseblk) and network shares (nfs, nfs4, cifs). Pseudo and
// memory file systems (proc, sysfs, tmpfs, overlay, ...) are not.
bool isVolumeFileSystemType(const std::string& type);

// The volume rule over a read table: "/" first, then each kept entry's mount point once, in
// table order. Whether a mount point is a directory is checked by listVolumes, not here.
std::vector<std::string> volumeMountPoints(const std::vector<MountEntry>& table);

}  // namespace QNLib::Util
