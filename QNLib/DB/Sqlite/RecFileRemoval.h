// Deleting many FILES rows at once, for the clean-up: one transaction per batch, so that a batch
// of a thousand rows costs one commit and a crash leaves either all or none of them.
#pragma once

#include <cstdint>
#include <vector>

namespace QNLib::DB {

class RecFileRemoval {
public:
    RecFileRemoval() = delete;

    // Deletes the rows by id in one transaction (ids already gone are no error); rows still
    // marked as being written are left. 0 or the error (then nothing was deleted).
    static int removeFiles(const std::vector<int64_t>& ids);
};

}  // namespace QNLib::DB
