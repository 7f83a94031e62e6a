// What the cloud-storage uploader has done, is doing and will do, as the cloud history resource
// reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QNLib::Recorder {

struct UploadRecord {
    uint64_t startTime = 0;  // ticks
    uint64_t endTime = 0;    // ticks
    int32_t camera = 0;
    int32_t id = 0;  // the item
    // Negative: failed with that code; 0 done; 1 uploading now; 2 waiting in the queue.
    int32_t status = 0;
    std::string error;
    double uploadDuration = 0;  // seconds
    int64_t bytes = 0;
};

class IUploadHistory {
public:
    virtual ~IUploadHistory() = default;
    // The finished uploads, the one in progress and the waiting ones.
    virtual std::vector<UploadRecord> getUploadHistory() = 0;
};

}  // namespace QNLib::Recorder
