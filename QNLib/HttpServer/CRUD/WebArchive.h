// Unpacking of the web front end's ZIP archive into its folder. The archive is read through POCO
// Zip, but every entry name is checked here whatever the library checks, and link entries are
// skipped, so that no entry writes outside the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace QNLib::HttpServer::CRUD {

// Whether an entry name stays inside the folder it is unpacked into: a relative name of "/"-
// separated parts, each non-empty and neither "." nor "..", at most 255 bytes a part and 1024 in
// all, with no control character, no backslash and no drive letter ("C:"); a final "/" marks a
// folder. Case is not looked at.
bool isSafeEntryName(std::string_view name);

// Unpacks every file and folder entry of a safe name into folder, which is made for it (it must
// not exist yet; its parent must). The entries go first into a sibling "<folder>.unpacking",
// renamed to folder at the end, so that an unpacking cut short leaves no folder that would never
// be unpacked again. An entry that fails, has an unsafe name or is a link is logged and skipped;
// a file written in part is removed. 0, or -1 when the bytes are no archive POCO can read or the
// folder cannot be made (logged, nothing left behind).
int unpackWebArchive(const std::vector<uint8_t>& archive, const std::filesystem::path& folder);

}  // namespace QNLib::HttpServer::CRUD
