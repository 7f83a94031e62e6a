// Reading a regular file, whole or a range of it, into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QNLib {

// Results of readFile.
inline constexpr int kReadFileCannotOpen = -1;       // missing, unreadable, or not a regular file
inline constexpr int kReadFileSeekEndFailed = -2;    // the size could not be found
inline constexpr int kReadFileNothingAtOffset = -3;  // the offset is at or past the end (an empty file)
inline constexpr int kReadFilePastEnd = -4;          // the range does not lie within the file
inline constexpr int kReadFileSeekFailed = -5;
inline constexpr int kReadFileShortRead = -6;  // fewer bytes than asked could be read

// Reads length bytes from offset into out; length 0 reads up to the end of the file (offset 0 and
// length 0: the whole file). Offset and length are checked against the file's size before
// anything is allocated; a negative offset or length is a range outside the file. Returns 0 with
// out holding exactly those bytes, or a negative code above (logged with the path): out is left
// untouched on -1 to -4 and emptied on -5 and -6.
int readFile(const std::string& path, std::vector<uint8_t>& out, int64_t offset = 0, int64_t length = 0);

}  // namespace QNLib
