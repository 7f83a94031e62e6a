// One folder as the only recording location, with no space rule: what the recording drivers and
// the sustained-recording benchmark give the output stream in place of the storage manager.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "QNLib/Recorder/OutputStreams/IRecordingLocations.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/FileSystem.h"

namespace QNTest {

class OneLocation : public QNLib::Network::OutputStreams::IRecordingLocations {
public:
    // pathKey: the folder's row in PATHS.
    OneLocation(std::string folder, int pathKey) : folder_(std::move(folder)), key_(pathKey) {}
    OneLocation(const OneLocation&) = delete;
    OneLocation& operator=(const OneLocation&) = delete;

    int nextLocation(int& pathKey, std::string& folder) override {
        pathKey = key_;
        folder = folder_;
        return 0;
    }
    int makeRecordingFolder(int, int channel, uint64_t startTicks, std::string& folder) override {
        folder = QNLib::Storage::recordingFolder(folder_, channel, startTicks);
        return QNLib::Util::FileSystem::createDirectories(folder) ? -21 : 0;
    }
    // Nothing to clean: only counted, for the drivers to report.
    void cleanupNow(int) override { ++cleanups; }

    int cleanups = 0;

private:
    std::string folder_;
    int key_;
};

}  // namespace QNTest
