// The rule that picks recording volumes from the mount table.
#include "QNLib/Util/MountTable.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace QNLib::Util {

bool isVolumeFileSystemType(const std::string& type) {
    static constexpr std::array<std::string_view, 15> kKept = {"ext2",  "ext3",    "ext4", "xfs",   "btrfs",
                                                               "f2fs",  "zfs",     "vfat", "exfat", "ntfs",
                                                               "ntfs3", "fuseblk", "nfs",  "nfs4",  "cifs"};
    return std::find(kKept.begin(), kKept.end(), type) != kKept.end();
}

std::vector<std::string> volumeMountPoints(const std::vector<MountEntry>& table) {
    std::vector<std::string> out{"/"};
    for (const auto& entry : table) {
        if (!isVolumeFileSystemType(entry.type)) continue;
        if (std::find(out.begin(), out.end(), entry.mountPoint) == out.end()) out.push_back(entry.mountPoint);
    }
    return out;
}

}  // namespace QNLib::Util
