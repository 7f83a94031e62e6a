// The pairing code a mobile client types in ("/qnnvr/cloud/pairdevice"), and three handlers that
// no route reaches: the pairing code's password, a sign-in placeholder and the home-service link.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/HttpServer/CRUD/CloudCRUD.h"
#include "QNLib/Recorder/ICloudServerLink.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::Recorder::CRUD {
class IRecorderCloud;
}

namespace QNLib::HttpServer {

// Its update does nothing and answers nothing.
class SignInCRUD : public BaseCrud {
public:
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
};

}  // namespace QNLib::HttpServer

namespace QNLib::HttpServer::CRUD {

// One request at a time waits for the code; one that has waited for the timeout is answered
// with an error and forgotten, so a code that never comes does not block pairing.
class PairDevice : public BaseCrud,
                   public Recorder::CRUD::ICreatePairingCodeCallback,
                   public std::enable_shared_from_this<PairDevice> {
public:
    PairDevice(Recorder::CRUD::IRecorderCloud* cloud, BoostIoServicePtr loop,
               std::chrono::milliseconds timeout = kCloudReplyTimeout)
        : cloud_(cloud), loop_(std::move(loop)), timeout_(timeout) {}

    void create(const Request& request, const std::shared_ptr<Responder>& responder) override;
    void onPairingCode(int code) override;

private:
    void answer(int code);

    Recorder::CRUD::IRecorderCloud* cloud_;
    BoostIoServicePtr loop_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<Responder> waiting_;
    std::shared_ptr<boost::asio::steady_timer> timer_;
};

// The linked account's password for the current pairing code (nine characters).
class PairPassword : public BaseCrud {
public:
    explicit PairPassword(Recorder::CRUD::IRecorderCloud* cloud) : cloud_(cloud) {}

    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    Recorder::CRUD::IRecorderCloud* cloud_;
};

// Links a home-service account (Token, Name, Password) as account 2.
class HearthlyCRUD : public BaseCrud {
public:
    explicit HearthlyCRUD(Recorder::CRUD::IRecorderCloud* cloud) : cloud_(cloud) {}

    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IRecorderCloud* cloud_;
};

}  // namespace QNLib::HttpServer::CRUD
