// The user's home folder, the mounted volumes and the creation of folder paths.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <vector>

namespace QNLib::Util::FileSystem {

// The home folder of the real user id from the account database (getpwuid_r); for a user
// without an entry $HOME, else the empty text with a log line.
std::string getHomeDirectory();

// The volumes that may hold recordings: "/" first, then the mount points of /proc/self/mounts
// whose file-system type isVolumeFileSystemType keeps, in table order, each once, when they are
// directories after following links. Implemented by the platform layer (qnos_linux); the mount
// table's path is a parameter for fixtures. A table that cannot be read is logged and gives "/"
// alone.
std::vector<std::string> listVolumes(const std::string& mountTable = "/proc/self/mounts");

// Creates path and every missing parent unless it is already a directory. Returns the error of
// the creation (logged with the path), zero when the folder exists or was made.
boost::system::error_code createDirectories(const std::string& path);

}  // namespace QNLib::Util::FileSystem
