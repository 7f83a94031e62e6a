// The file handling of the recorder's data folder: folders and files that only the recorder's user
// may read (they hold passwords, tokens and the recording index), copies that are complete before
// they take a name, and the names that keep a broken file aside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

namespace QNLib::Recorder::DataFiles {

inline constexpr unsigned kFolderMode = 0700;
inline constexpr unsigned kFileMode = 0600;

// Creates the folder and its missing parents, each new one with kFolderMode; existing folders
// keep their modes. Fails when a part of the path is not a folder.
boost::system::error_code makeFolders(const std::string& folder);

// Sets kFileMode on each path that exists; the first failure is returned, the rest still tried.
boost::system::error_code makePrivate(const std::vector<std::string>& paths);

// Copies from to a new file to (replaced when present) with kFileMode, synced to the disk before
// it returns; on failure to is removed.
boost::system::error_code copyDurably(const std::string& from, const std::string& to);

// Writes bytes as the file path (replaced when present) with kFileMode, synced to the disk before
// it returns; on failure path is removed.
boost::system::error_code writeDurably(const std::string& path, std::string_view bytes);

// Syncs a folder, so that the renames and new names in it survive a power loss.
void syncFolder(const std::string& folder);

// The current UTC time as "20260102T030405Z".
std::string utcStamp();

// Size of a regular file; -1 when path is missing or not a regular file.
long long regularFileSize(const std::string& path);

// Whether anything (a file, a folder, a dangling link) has that name.
bool present(const std::string& path);

// Renames path, with the files whose names are path followed by each suffix, to path + "." +
// stamp (the same suffixes after it), a counter added when a name is taken; what is missing is
// skipped. aside gets the new name of path ("" when none of them existed). A failure leaves the
// files not yet renamed where they were.
boost::system::error_code moveAside(const std::string& path, const std::vector<std::string>& suffixes,
                                    std::string& aside);

}  // namespace QNLib::Recorder::DataFiles
