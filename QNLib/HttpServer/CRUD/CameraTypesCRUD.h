// The camera types the recorder knows, under "/qnnvr/cameratypes/types" (the list, and what a new
// camera of one type needs), and the type of an existing camera with its capabilities, under
// "/qnnvr/cameratypes/cameras". The viewer's camera sheets are built from these descriptions.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IRecorderCameraTypes;
}

namespace QNLib::HttpServer {

class CameraTypesCRUD : public BaseCrud {
public:
    // The recorder outlives the handler.
    explicit CameraTypesCRUD(Recorder::CRUD::IRecorderCameraTypes* types) : types_(types) {}

    // The type list; the query "v" above 1 asks for it grouped by brand.
    void list(const Request& request, const std::shared_ptr<Responder>& responder) override;
    // The description of the type whose id the path gives (decodeTypeId), with only the
    // parameters a new camera is added with.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

    // The type id of a path: every "%" followed by two hexadecimal digits becomes the byte they
    // give; everything else, a "%" without two such digits and "+" included, stays as it is.
    // The generic types' ids begin with a blank, asked for as "%20IpCamera.rtsp".
    static std::string decodeTypeId(const std::string& text);

private:
    Recorder::CRUD::IRecorderCameraTypes* types_;
    // The last list written in each form (plain, grouped by brand) and the types it was made of.
    struct Cached {
        std::map<std::string, std::string> types;
        std::string text;
    };
    Cached cached_[2];
};

class CameraTypesCamerasCRUD : public BaseCrud {
public:
    explicit CameraTypesCamerasCRUD(Recorder::CRUD::IRecorderCameraTypes* types) : types_(types) {}

    // The description of the camera's type with every capability the camera has; a camera the
    // request's user may not see answers "unexpected camera", like one that does not exist.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    Recorder::CRUD::IRecorderCameraTypes* types_;
};

}  // namespace QNLib::HttpServer
