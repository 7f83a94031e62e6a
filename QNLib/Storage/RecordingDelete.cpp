// The single checked deletes: one walk each, through the batch deleter, so both forms share every
// check (RecordingDeleter.cpp holds the walk and the tests on each level).
#include "QNLib/Storage/RecordingDelete.h"

#include "QNLib/Storage/RecordingDeleter.h"

namespace QNLib::Storage {

int deleteRecording(const std::string& location, int channel, uint64_t startTicks, const std::string& path,
                    DeleteScope scope) {
    RecordingDeleter deleter;
    return deleter.remove(location, channel, startTicks, path, scope);
}

int deleteEventImage(const std::string& dbFolder, int eventId) {
    RecordingDeleter deleter;
    return deleter.removeEventImage(dbFolder, eventId);
}

}  // namespace QNLib::Storage
