// The process's claims of recording locations, shared by folder.
#include "QNLib/Storage/LocationLock.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace QNLib::Storage {

namespace {

struct Claims {
    std::mutex mutex;
    // By the folder's canonical path, so that two spellings of one folder share one lock.
    std::map<std::string, std::weak_ptr<const Util::FolderLock>> byFolder;
};

Claims& claims() {
    static Claims* c = new Claims;  // never destroyed: claims may end while the process ends
    return *c;
}

}  // namespace

Util::FolderLock::Result claimLocation(const std::string& location, LocationClaim& claim, pid_t& holder,
                                       std::string& error) {
    holder = 0;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(location, ec);
    if (ec) {
        error = "cannot find " + location + ": " + ec.message();
        return Util::FolderLock::Result::Failed;
    }
    Claims& c = claims();
    const std::lock_guard lock(c.mutex);
    std::erase_if(c.byFolder, [](const auto& entry) { return entry.second.expired(); });
    auto& held = c.byFolder[canonical.string()];
    if (LocationClaim existing = held.lock()) {
        claim = std::move(existing);
        return Util::FolderLock::Result::Taken;
    }
    std::unique_ptr<Util::FolderLock> taken;
    const auto result =
        Util::FolderLock::tryLock(canonical.string(), kLocationLockName, taken, holder, error);
    if (result != Util::FolderLock::Result::Taken) return result;
    claim = LocationClaim(std::move(taken));
    held = claim;
    return result;
}

}  // namespace QNLib::Storage
