// The error category "storage" of the storage-location operations: the storage resource sends the
// code's message to the user, so each code has a readable text. File-system errors keep their
// system category and message.
#pragma once

#include <boost/system/error_code.hpp>

namespace QNLib::Recorder {

enum class StorageError : int {
    UnknownLocation = 1,      // "unknown location"
    UnknownPathKey = 2,       // "unknown path key"
    NoRecordingLocation = 3,  // "no recording location"
    Database = 4,             // "storage database error" (the database's own code is logged)
};

const boost::system::error_category& storageCategory();
boost::system::error_code makeStorageError(StorageError error);

}  // namespace QNLib::Recorder
