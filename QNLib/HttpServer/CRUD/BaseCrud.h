// The base of every resource handler: each operation it does not override refuses with a fixed
// JSON error (status 200, "success" false), so a handler writes only what its resource supports.
#pragma once

#include "QNLib/HttpServer/CRUD/ICRUD.h"

namespace QNLib::HttpServer {

class BaseCrud : public ICRUD {
public:
    BaseCrud() = default;
    BaseCrud(const BaseCrud&) = delete;
    BaseCrud& operator=(const BaseCrud&) = delete;
    ~BaseCrud() override = default;

    // "could not list resources"
    void list(const Request& request, const std::shared_ptr<Responder>& responder) override;
    // "could not create resource"
    void create(const Request& request, const std::shared_ptr<Responder>& responder) override;
    // "could not get resource"
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    // "could not update resource"
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    // "could not delete resource"
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
};

}  // namespace QNLib::HttpServer
