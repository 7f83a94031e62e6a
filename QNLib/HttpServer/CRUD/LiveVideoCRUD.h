// GET /qnnvr/video/live/video/<id>: the camera's live samples as a multipart media stream, one
// streamer per request subscribed to the camera's graph. Runs on the service thread.
#pragma once

#include <memory>
#include <vector>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/HttpServer/Streamers/LiveVideoStreamer.h"

namespace QNLib::Recorder::CRUD {
class ILiveImages;
}

namespace QNLib::HttpServer::CRUD {

class LiveVideoCRUD : public BaseCrud {
public:
    // Streamers that got no sample for this long are closed by the next request's sweep.
    static constexpr int kIdleSeconds = 20;

    // liveImages outlives the handler.
    explicit LiveVideoCRUD(Recorder::CRUD::ILiveImages* liveImages,
                           Streamers::LiveStreamSettings settings = {})
        : liveImages_(liveImages), settings_(settings) {}

    // "audio" (an integer, 0 by default) asks for the sound too. A camera the request may not see
    // answers "unexpected device ID.", a missing one "unexpected camera"; an id or audio value
    // that is no integer throws. On success nothing is written until the first video sample.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

    // The streamers still open at the last sweep (tests read their queue figures).
    const std::vector<std::shared_ptr<Streamers::LiveVideoStreamer>>& streamers() const { return streamers_; }

private:
    Recorder::CRUD::ILiveImages* liveImages_;
    Streamers::LiveStreamSettings settings_;
    std::vector<std::shared_ptr<Streamers::LiveVideoStreamer>> streamers_;
};

}  // namespace QNLib::HttpServer::CRUD
