// A camera's motion areas as an opaque JSON text: read, replaced (stored exactly as received, the
// camera's graph rebuilt) and removed through the recorder.
#pragma once

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IRecorderMotionPolygons;
}

namespace QNLib::HttpServer::CRUD {

class MotionPolygons : public BaseCrud {
public:
    explicit MotionPolygons(Recorder::CRUD::IRecorderMotionPolygons* polygons) : polygons_(polygons) {}

    // The stored text; "{}" when there is none, for a camera that does not exist and for one the
    // user may not see.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    // The body as it came: "The Polygons are updated.", or "error updating the polygons".
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    // "The Polygons are removed.", or "error removing the polygons".
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IRecorderMotionPolygons* polygons_;
};

}  // namespace QNLib::HttpServer::CRUD
