// The recording space of the recorder: the storage locations under "/qnnvr/storage" (list, and
// recording switched on or off per location) and the space recorded per camera under
// "/qnnvr/space/used". Both translate between HTTP and the recorder's storage operations.
#pragma once

#include <memory>
#include <string>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IStorage;
class IRecSpaceUsed;
}  // namespace QNLib::Recorder::CRUD

namespace QNLib::HttpServer::CRUD {

class Storage : public BaseCrud {
public:
    explicit Storage(Recorder::CRUD::IStorage* storage) : storage_(storage) {}

    // Every location and volume, backslashes in Name and Address shown as "_".
    void list(const Request& request, const std::shared_ptr<Responder>& responder) override;
    // {"IsRecording": "1" or "0"} for the location key of the path.
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IStorage* storage_;
};

class SpaceUsed : public BaseCrud {
public:
    explicit SpaceUsed(Recorder::CRUD::IRecSpaceUsed* space) : space_(space) {}

    // "all" with the query "start" (RFC 3339): per camera recorded since then, the cameras the
    // caller may see only.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    Recorder::CRUD::IRecSpaceUsed* space_;
};

}  // namespace QNLib::HttpServer::CRUD
