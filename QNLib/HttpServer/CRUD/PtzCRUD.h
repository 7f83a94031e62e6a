// The PTZ resources: one movement command, named in the query, and a camera's presets (the list,
// or a move to one of them). Both only queue the camera request through the recorder; a camera the
// user may not see is refused before anything is queued.
#pragma once

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IRecorderPTZ;
}

namespace QNLib::HttpServer::CRUD {

// GET <prefix>/<camera id>?cmd=<name>: "ptz operation queued"; "missing cmd", "unknown ptz command"
// (the recorder is not called), "ptz operation failed", "unexpected device ID." (no access).
class PTZCRUD : public BaseCrud {
public:
    explicit PTZCRUD(Recorder::CRUD::IRecorderPTZ* ptz) : ptz_(ptz) {}
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    Recorder::CRUD::IRecorderPTZ* ptz_;
};

// GET <prefix>/<camera id>: the presets as a JSON array of {"Id", "Name"}, or "PTZ Presets are not
// available" for no such camera; with "goto" (an integer preset Id): "PTZ Preset queued" or
// "failed to goto preset". A camera the user may not see: "unexpected device ID.".
class PTZPresets : public BaseCrud {
public:
    explicit PTZPresets(Recorder::CRUD::IRecorderPTZ* ptz) : ptz_(ptz) {}
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    Recorder::CRUD::IRecorderPTZ* ptz_;
};

}  // namespace QNLib::HttpServer::CRUD
