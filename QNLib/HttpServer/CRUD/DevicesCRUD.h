// The recorder's cameras under "/qnnvr/devices": list, add, get, update and remove, exchanged as
// JSON objects keyed by parameter name. The handler only converts between JSON and containers;
// the recorder does the camera work.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QNLib/Container/QNParamName.h"
#include "QNLib/Devices/DeviceParamLists.h"
#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib {
class Container;
namespace Recorder::CRUD {
class IRecorderCameras;
}
}  // namespace QNLib

namespace QNLib::HttpServer {

class DevicesCRUD : public BaseCrud {
public:
    // The parameters a camera object carries out (QNLib::deviceParamIds): the recorder's device
    // type reads camera lists back through the same list.
    static const std::vector<ParamName>& deviceParamIds() { return QNLib::deviceParamIds(); }
    // The parameters taken from a request body (QNLib::deviceInputParamIds).
    static const std::vector<ParamName>& inputParamIds() { return deviceInputParamIds(); }

    // The recorder outlives the handler.
    explicit DevicesCRUD(Recorder::CRUD::IRecorderCameras* cameras) : cameras_(cameras) {}

    // The cameras (children whose own IsCamera is set) that the request's user may see.
    void list(const Request& request, const std::shared_ptr<Responder>& responder) override;
    void create(const Request& request, const std::shared_ptr<Responder>& responder) override;
    // Any child of the cameras by Id: "unexpected device ID." for a camera the user may not see,
    // "unexpected device ID" for an Id no child has.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

    // The camera object: the camera's own parameters of deviceParamIds() in code order, then
    // "DeviceTypeFriendlyName" when it has a device type, then its children ("children"). For a
    // request whose role is not 0 the StreamUri goes without the user information of its
    // authority: administrators edit the whole URL, others never see a password written into it.
    static std::string cameraJson(const Container* camera, const Request& request);

private:
    Recorder::CRUD::IRecorderCameras* cameras_;
};

}  // namespace QNLib::HttpServer
