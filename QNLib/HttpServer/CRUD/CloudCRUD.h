// The recorder's link to the cloud service: the cloud account token under "/qnnvr/cloud/token",
// the link window under "/qnnvr/cloud/link", the cameras' cloud plans under
// "/qnnvr/cloud/cameraplan" and the cloud-storage upload history under "/qnnvr/cloud/history".
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/Recorder/ICloudServerLink.h"
#include "QNLib/Recorder/IUploadHistory.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::Recorder::CRUD {
class IRecorderCloud;
class IRecorderCloudCamera;
class IRecorderCloudLink;
}  // namespace QNLib::Recorder::CRUD

namespace QNLib::HttpServer::CRUD {

// How long a reply may wait for the cloud service's outcome before the request is answered
// with an error and forgotten.
inline constexpr std::chrono::milliseconds kCloudReplyTimeout{30'000};

class CloudCRUD : public BaseCrud {
public:
    explicit CloudCRUD(Recorder::CRUD::IRecorderCloud* cloud) : cloud_(cloud) {}

    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    // Links with the body's Token and R; a missing or empty Token links nothing.
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IRecorderCloud* cloud_;
};

class CloudLink : public BaseCrud {
public:
    explicit CloudLink(Recorder::CRUD::IRecorderCloudLink* link) : link_(link) {}

    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IRecorderCloudLink* link_;
};

// A plan change is answered when the cloud service's outcome comes, or with an error once it has
// waited for the timeout; an outcome after that is ignored.
class CloudCameraCRUD : public BaseCrud,
                        public Recorder::CRUD::IRecorderCloudCameraCallback,
                        public std::enable_shared_from_this<CloudCameraCRUD> {
public:
    CloudCameraCRUD(Recorder::CRUD::IRecorderCloudCamera* cameras, BoostIoServicePtr loop,
                    std::chrono::milliseconds timeout = kCloudReplyTimeout)
        : cameras_(cameras), loop_(std::move(loop)), timeout_(timeout) {}

    // Only for a camera the caller may see.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    void onCloudPlanUpdated(int requestNumber, const std::optional<std::string>& error) override;

private:
    struct Waiting {
        std::shared_ptr<Responder> responder;
        std::shared_ptr<boost::asio::steady_timer> timer;
    };
    void expire(int requestNumber);

    Recorder::CRUD::IRecorderCloudCamera* cameras_;
    BoostIoServicePtr loop_;
    std::chrono::milliseconds timeout_;
    std::map<int, Waiting> waiting_;
};

// The history as the resource answers it: "[" + one indented JSON object per record + "]".
std::string uploadHistoryJson(const std::vector<Recorder::UploadRecord>& records);

class CloudUploadHistory : public BaseCrud {
public:
    // Without an uploader the history is empty.
    explicit CloudUploadHistory(std::shared_ptr<Recorder::IUploadHistory> uploader = nullptr)
        : uploader_(std::move(uploader)) {}

    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    std::shared_ptr<Recorder::IUploadHistory> uploader_;
};

}  // namespace QNLib::HttpServer::CRUD
