// The cameras on the local network: a request starts a discovery pass and is answered two seconds
// later with everything found so far. One wait serves every request that comes during it: they all
// get the one reply text, in order of arrival, when its timer fires.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IAutodetectCameras;
}

namespace QNLib::HttpServer::CRUD {

// Held by a shared pointer (the timer's handler holds a weak one): destroying the handler cancels
// the wait and answers nobody. Service thread only, like the shared I/O loop it waits on.
class AutodetectCameras : public BaseCrud, public std::enable_shared_from_this<AutodetectCameras> {
public:
    static constexpr std::chrono::seconds kWait{2};

    explicit AutodetectCameras(Recorder::CRUD::IAutodetectCameras* autodetect) : autodetect_(autodetect) {}
    ~AutodetectCameras() override;

    void list(const Request& request, const std::shared_ptr<Responder>& responder) override;

private:
    void reply();

    Recorder::CRUD::IAutodetectCameras* autodetect_;
    std::vector<std::shared_ptr<Responder>> waiting_;
    std::shared_ptr<boost::asio::steady_timer> timer_;  // only while a wait runs
};

}  // namespace QNLib::HttpServer::CRUD
