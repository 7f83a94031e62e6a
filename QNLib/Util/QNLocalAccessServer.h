// The recorder's half of the local access token: it makes a random token that names the HTTP
// port, keeps it in the recorder's settings, publishes it in a named shared-memory object that
// only the recorder's own user can read, and tests passwords against it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace boost::interprocess {
class shared_memory_object;
}

namespace QNLib {
class QNILocalAccessToken;

// The name of the shared-memory object (POSIX shared memory: /dev/shm/<name>).
inline constexpr const char* kLocalAccessObjectName = "duubf_haowqt_uynj9";

class LocalAccessServer {
public:
    // Makes the token (the port in decimal, "_", 30 letters and digits from the system's
    // cryptographic source), stores it in store, and publishes it: any object of that name that
    // can be removed is removed, and a new one is created exclusively with mode 0600. A failure
    // (random source, shared memory, another user's object in the way) is logged and leaves the
    // server unpublished, so checkToken refuses everything. Never throws. Tests pass their own
    // objectName, since test programs run in parallel.
    LocalAccessServer(QNILocalAccessToken& store, uint16_t httpPort,
                      const std::string& objectName = kLocalAccessObjectName);
    // Removes the object by name, then closes the handle.
    ~LocalAccessServer();

    LocalAccessServer(const LocalAccessServer&) = delete;
    LocalAccessServer& operator=(const LocalAccessServer&) = delete;

    // True, with role set to 0 (full rights), when the token is published and password equals it
    // exactly; compared in constant time. Any user name passes, so none is asked for. Otherwise
    // false and role is left as it was.
    bool checkToken(const std::string& password, int& role) const;

private:
    std::shared_ptr<boost::interprocess::shared_memory_object> memory_;  // null when unpublished
    std::string token_;
    std::string objectName_;
};

}  // namespace QNLib
