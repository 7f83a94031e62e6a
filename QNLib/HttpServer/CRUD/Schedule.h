// The recorder's week schedules under "/qnnvr/schedule": list, add, get, update and remove. The
// recorder checks the week text, keeps the built-in schedules and the ones cameras use.
#pragma once

#include <memory>
#include <string>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class ISchedule;
}

namespace QNLib::HttpServer::CRUD {

class Schedule : public BaseCrud {
public:
    explicit Schedule(Recorder::CRUD::ISchedule* schedules) : schedules_(schedules) {}

    void list(const Request& request, const std::shared_ptr<Responder>& responder) override;
    void create(const Request& request, const std::shared_ptr<Responder>& responder) override;
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::ISchedule* schedules_;
};

}  // namespace QNLib::HttpServer::CRUD
