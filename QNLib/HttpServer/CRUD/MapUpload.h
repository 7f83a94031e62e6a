// The file part of a map picture upload: a multipart body with one part, as a browser form sends
// it (a random boundary, a closing line ending in "--") or as the viewer does (its boundary, a
// closing line without the hyphens). The part's header lines are not read.
#pragma once

#include <cstddef>
#include <string>

namespace QNLib::HttpServer::CRUD {

// Fewer bytes than this are refused.
inline constexpr size_t kMinMapPictureBytes = 100;

struct MapUpload {
    // Empty when the body holds a file part; otherwise the reply's error text.
    std::string error;
    // The file bytes are body[begin, end).
    size_t begin = 0;
    size_t end = 0;
};

// The separator is the first non-empty line before the blank line that ends the part's headers;
// the file runs from after that blank line (and any more CR and LF) to the last byte before the
// next separator that is neither CR nor LF.
MapUpload parseMapUpload(const std::string& body);

}  // namespace QNLib::HttpServer::CRUD
