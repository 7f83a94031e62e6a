// CHANNELS: the database key of each camera, found by the camera's GUID. The key is the camera's
// Id (1); keys are never reused (AUTOINCREMENT), so a new camera never inherits old recordings.
#pragma once

#include <string>
#include <vector>

namespace QNLib::DB {

class DBChannel {
public:
    DBChannel() = delete;

    // 0 with the key of the channel with that GUID; kErrNotFound (key untouched) or the error.
    static int getChannelKey(const std::string& guid, int& key);
    // Inserts a channel for the GUID: 0, or the error (a GUID already present is -119,
    // SQLITE_CONSTRAINT).
    static int insertChannel(const std::string& guid);
    // Every channel key the database knows: those of CHANNELS and any that FILES or EVENTS rows
    // still carry (a channel whose removal left rows behind), ascending. out is replaced; 0 or
    // the error.
    static int listChannelKeys(std::vector<int>& out);
};

}  // namespace QNLib::DB
