// What the output stream asks of the storage locations when a segment opens or a write fails;
// VideoFolderLocations adapts the recorder's VideoFolderManager. The output stream stands on the
// storage manager (its library links qn_recorder_storage), never the other way round.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "QNLib/Recorder/Storage/VideoFolderManager.h"

namespace QNLib::Network::OutputStreams {

class IRecordingLocations {
public:
    virtual ~IRecordingLocations() = default;
    // The location for the next segment: 0 with its path key and folder, or negative (logged).
    virtual int nextLocation(int& pathKey, std::string& folder) = 0;
    // The segment's day folder, made as needed below the location folder: 0 or negative.
    virtual int makeRecordingFolder(int pathKey, int channel, uint64_t startTicks, std::string& folder) = 0;
    // One clean-up batch of the location's space rule, at once.
    virtual void cleanupNow(int pathKey) = 0;
};

// The storage manager's locations; Manager is VideoFolderManager or a class derived from it.
template <class Manager = Recorder::VideoFolderManager>
class VideoFolderLocations : public IRecordingLocations {
    static_assert(std::is_base_of_v<Recorder::VideoFolderManager, Manager>, "a storage manager");

public:
    explicit VideoFolderLocations(std::shared_ptr<Manager> manager) : manager_(std::move(manager)) {}
    int nextLocation(int& pathKey, std::string& folder) override {
        return manager_->getNextLocationKey(pathKey, folder);
    }
    int makeRecordingFolder(int pathKey, int channel, uint64_t startTicks, std::string& folder) override {
        return manager_->makeRecordingFolder(pathKey, channel, startTicks, folder);
    }
    void cleanupNow(int pathKey) override { manager_->cleanupLocationNow(pathKey); }

private:
    std::shared_ptr<Manager> manager_;
};

}  // namespace QNLib::Network::OutputStreams
