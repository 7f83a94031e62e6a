// Reading the kernel's mount table, and the volume list over it.
#include "QNLibOS/Linux/MountTable.h"

#include <mntent.h>

#include <boost/filesystem.hpp>
#include <memory>

#include "QNLib/Util/FileSystem.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Util {
namespace {
struct CloseMountTable {
    void operator()(FILE* f) const { endmntent(f); }
};
}  // namespace

int readMountTable(const std::string& path, std::vector<MountEntry>& out) {
    out.clear();
    std::unique_ptr<FILE, CloseMountTable> table(setmntent(path.c_str(), "r"));
    if (!table) {
        logErrorString(__FILE__, __LINE__, "cannot open mount table: " + path, std::to_string(errno).c_str());
        return kMountTableCannotOpen;
    }
    // getmntent_r decodes the octal escapes ("\040" for a blank) of the fields.
    char buffer[16384];
    mntent entry{};
    while (getmntent_r(table.get(), &entry, buffer, sizeof buffer))
        out.push_back({entry.mnt_fsname, entry.mnt_dir, entry.mnt_type});
    return 0;
}

namespace FileSystem {

std::vector<std::string> listVolumes(const std::string& mountTable) {
    std::vector<MountEntry> table;
    readMountTable(mountTable, table);  // a failure is logged; "/" is listed all the same
    std::vector<std::string> out;
    for (auto& mountPoint : volumeMountPoints(table)) {
        boost::system::error_code ec;
        // Always listed, as the start-up disk: in a container it is an overlay.
        if (mountPoint == "/" || boost::filesystem::is_directory(mountPoint, ec))
            out.push_back(std::move(mountPoint));
    }
    return out;
}

}  // namespace FileSystem
}  // namespace QNLib::Util
