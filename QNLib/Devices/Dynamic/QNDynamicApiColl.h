// The collection that turns the brand tables into camera types and enters them in the registry.
#pragma once

#include <string>

namespace QNLib {

class DynamicApiColl {
public:
    DynamicApiColl() = delete;

    // Builds and registers the types of both tables, in table order. Start-up only, once, before
    // any thread reads the registry: an id registered twice is a broken invariant of the tables.
    // Type-table rows without requests make no type; the row at position 108 ("Foscam") is
    // registered hidden. Each JPEG/MJPEG path makes one type: "JPEG." name " (JPEG)" in mode 2,
    // "MJPEG." name " (MJPEG)" in mode 1, where a name without "|" gets " |" appended.
    static void load();

    // One JPEG (mode 2) or MJPEG (mode 1) type whose request 101 is "{15}://{3}:{9}" + path.
    static void addJpegCamera(const std::string& typeId, const std::string& displayName,
                              const std::string& path, int mode);
};

}  // namespace QNLib
