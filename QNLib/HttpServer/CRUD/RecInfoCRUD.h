// GET /qnnvr/video/rec/info/<camera id>: the spans of a camera's recordings within a window
// (query "start", RFC 3339, and "duration", seconds), or with "oldest" set to 1 when its oldest
// recording begins. The playback timeline reads it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IRecInfo;
}

namespace QNLib::HttpServer {

class RecInfoCRUD : public BaseCrud {
public:
    // recordings outlives the handler.
    explicit RecInfoCRUD(Recorder::CRUD::IRecInfo* recordings) : recordings_(recordings) {}

    // An id or a query value that does not convert throws (the API object answers it).
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

    // The body of a span answer: a version and the segments as RFC 3339 texts, in the order given.
    static std::string segmentsJson(const std::vector<std::pair<uint64_t, uint64_t>>& segments);

private:
    Recorder::CRUD::IRecInfo* recordings_;
};

}  // namespace QNLib::HttpServer
