#include "QNLib/HttpServer/CRUD/MapUpload.h"

#include <vector>

#include "QNLib/Container/QNString.h"

namespace QNLib::HttpServer::CRUD {

namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

MapUpload refused(const char* error) {
    MapUpload upload;
    upload.error = error;
    return upload;
}

}  // namespace

MapUpload parseMapUpload(const std::string& body) {
    const char* const begin = body.data();
    const char* const end = begin + body.size();
    const char* data = nullptr;
    if (!String::findHeaderEnd(begin, body.size(), &data) || !data) return refused("no empty line");
    while (data < end && isLineEnd(*data)) ++data;

    const std::vector<std::string> lines = String::splitLines(std::string(begin, data));
    if (lines.empty()) return refused("missing start separator");
    const std::string& separator = lines.front();

    // The search works on int lengths; a request body is far below that bound.
    const char* found =
        memSearch(data, static_cast<int>(end - data), separator.data(), static_cast<int>(separator.size()));
    if (!found) return refused("missing end separator");
    while (found > data && isLineEnd(found[-1])) --found;
    if (static_cast<size_t>(found - data) < kMinMapPictureBytes) return refused("file is too small");

    MapUpload upload;
    upload.begin = static_cast<size_t>(data - begin);
    upload.end = static_cast<size_t>(found - begin);
    return upload;
}

}  // namespace QNLib::HttpServer::CRUD
