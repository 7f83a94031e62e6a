// PATHS and LOCATIONS: every storage folder the recorder knows gets a path key (FILES.PATH_KEY),
// and the folders it records to are its locations, enabled or not.
#pragma once

#include <string>
#include <vector>

namespace QNLib::DB {

struct LocationRecord {
    int pathKey = 0;
    std::string path;
    bool enabled = false;
};

class DBLocation {
public:
    DBLocation() = delete;

    // 0 with the key of the path; kErrNotFound (key untouched) or the error.
    static int getPathKey(const std::string& path, int& key);
    // The key of the path, entered in PATHS when it is missing. 0 or the error.
    static int insertPath(const std::string& path, int& key);
    // 0 with the path of the key; kErrNotFound (path untouched) or the error.
    static int getPath(int key, std::string& path);

    // Makes the path key a location (enabled or not), or changes its state. 0 or the error.
    static int setLocationEnabled(int pathKey, bool enabled);
    // Every location with its path, by key. out is replaced; 0 or the error.
    static int listLocations(std::vector<LocationRecord>& out);
};

}  // namespace QNLib::DB
