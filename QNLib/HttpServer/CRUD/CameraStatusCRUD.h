// GET /qnnvr/status/camera/<id>: how far a camera's address resolution, init requests and video
// have come, their errors, and the codec and resolution of its video. Only reads.
#pragma once

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IRecorderCameraStatus;
}

namespace QNLib::HttpServer::CRUD {

class CameraStatusCRUD : public BaseCrud {
public:
    // status outlives the handler.
    explicit CameraStatusCRUD(Recorder::CRUD::IRecorderCameraStatus* status) : status_(status) {}

    // The status object; "unexpected camera ID" for a camera the request may not see, one that
    // does not exist or one without a graph. An id that is no 32-bit integer throws.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    Recorder::CRUD::IRecorderCameraStatus* status_;
};

}  // namespace QNLib::HttpServer::CRUD
