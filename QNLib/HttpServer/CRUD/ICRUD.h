// One resource of the recorder's HTTP API. The API object picks exactly one operation per request
// by method and path shape and calls it on the service thread; the handler answers exactly once
// through the Responder, which it may keep to answer later or to stream. Conversion errors of the
// id and of query values escape as exceptions, answered by the API object.
#pragma once

#include <memory>
#include <string>

namespace QNLib::HttpServer {

struct Request;
class Responder;

class ICRUD {
public:
    // GET on the collection path.
    virtual void list(const Request& request, const std::shared_ptr<Responder>& responder) = 0;
    // POST on the collection path.
    virtual void create(const Request& request, const std::shared_ptr<Responder>& responder) = 0;
    // GET on an item path; id is the item's text cut out of the path.
    virtual void get(const Request& request, const std::shared_ptr<Responder>& responder,
                     const std::string& id) = 0;
    // POST or PUT on an item path.
    virtual void update(const Request& request, const std::shared_ptr<Responder>& responder,
                        const std::string& id) = 0;
    // DELETE on an item path, or POST with "_method" "DELETE".
    virtual void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                        const std::string& id) = 0;
    virtual ~ICRUD() = default;
};

}  // namespace QNLib::HttpServer
