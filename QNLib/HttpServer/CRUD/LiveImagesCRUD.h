// GET /qnnvr/video/live/image/<id>: the camera's newest picture as one JPEG, scaled down when the
// request asks for at most a quarter of its area: by the recorder, which makes an H.264 camera's
// pictures of its key frames at the size asked, or else on the handler's worker thread. get and
// the replies run on the service thread; the worker only scales and carries the jobs between
// lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/HttpServer/Streamers/WorkerThread.h"

namespace QNLib::Recorder::CRUD {
class ILiveImages;
}

namespace QNLib::HttpServer::CRUD {

class LiveImagesCRUD : public BaseCrud {
public:
    static constexpr const char* kRealm = "Qunell Secure Area";

    // liveImages outlives the handler; loop is the service thread's, where replies are sent.
    LiveImagesCRUD(Recorder::CRUD::ILiveImages* liveImages, std::shared_ptr<boost::asio::io_context> loop);
    // Stops the worker; jobs not yet answered are dropped with their responders, on this thread.
    ~LiveImagesCRUD() override;

    // "w", "h" (0 by default), "q" (70) and "download" (0), integers; a value that is not throws.
    // A camera the request may not see answers 401, a missing one "unexpected camera", one
    // without a picture the 80 x 60 placeholder.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

    // Whether w x h asks for a scaled picture of a width x height one: both within the picture's
    // sides and the area within a quarter of its area; anything else goes unscaled.
    static bool scales(int32_t w, int32_t h, int width, int height);
    // "2015-01-02T03_04_05.678Z.jpg" for a picture of that time.
    static std::string downloadName(const VideoSample& picture);

private:
    // Scales the picture on the worker and sends it, or "compression error".
    static void scaleAndSend(Streamers::WorkerThread& worker, const AutoVideoSample& picture,
                             const std::shared_ptr<Responder>& responder, std::string fileName, int32_t w,
                             int32_t h, int32_t q);

    Recorder::CRUD::ILiveImages* liveImages_;
    // Started last, once everything it reads is made.
    std::shared_ptr<Streamers::WorkerThread> worker_;
};

}  // namespace QNLib::HttpServer::CRUD
