// The user's home folder and the creation of folder paths. The mounted volumes are the platform
// layer's (listVolumes, QNLibOS/Linux/MountTable.h).
#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <vector>

namespace QNLib::Util::FileSystem {

// The home folder of the real user id from the account database (getpwuid_r); for a user
// without an entry $HOME, else the empty text with a log line.
std::string getHomeDirectory();

// Creates path and every missing parent unless it is already a directory. Returns the error of
// the creation (logged with the path), zero when the folder exists or was made.
boost::system::error_code createDirectories(const std::string& path);

}  // namespace QNLib::Util::FileSystem
