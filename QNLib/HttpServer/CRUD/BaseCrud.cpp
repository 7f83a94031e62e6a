#include "QNLib/HttpServer/CRUD/BaseCrud.h"

#include "QNLib/HttpServer/Responder/Responder.h"

namespace QNLib::HttpServer {

void BaseCrud::list(const Request&, const std::shared_ptr<Responder>& responder) {
    responder->sendError("could not list resources");
}

void BaseCrud::create(const Request&, const std::shared_ptr<Responder>& responder) {
    responder->sendError("could not create resource");
}

void BaseCrud::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string&) {
    responder->sendError("could not get resource");
}

void BaseCrud::update(const Request&, const std::shared_ptr<Responder>& responder, const std::string&) {
    responder->sendError("could not update resource");
}

void BaseCrud::remove(const Request&, const std::shared_ptr<Responder>& responder, const std::string&) {
    responder->sendError("could not delete resource");
}

}  // namespace QNLib::HttpServer
