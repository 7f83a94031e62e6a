// The "storage" error category.
#include "QNLib/Recorder/Storage/StorageError.h"

#include <string>

namespace QNLib::Recorder {
namespace {
class StorageCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "storage"; }
    std::string message(int value) const override {
        switch (static_cast<StorageError>(value)) {
            case StorageError::UnknownLocation:
                return "unknown location";
            case StorageError::UnknownPathKey:
                return "unknown path key";
            case StorageError::NoRecordingLocation:
                return "no recording location";
            case StorageError::Database:
                return "storage database error";
        }
        // Reached for a value outside the enum, which an error_code built elsewhere from this
        // category can carry.
        return "storage error";
    }
};
}  // namespace

const boost::system::error_category& storageCategory() {
    // Built on first use and shared by each code made here, because Boost compares two plain
    // categories by their address.
    static const StorageCategory category;
    return category;
}

boost::system::error_code makeStorageError(StorageError error) {
    // The enum starts at 1, since value 0 in an error_code means success.
    return {static_cast<int>(error), storageCategory()};
}

}  // namespace QNLib::Recorder
