// The handler of the RTSP requests under one path prefix: one operation per method, each given
// the request, the request's responder and the resource text (the path after the prefix, up to
// its next "/"). A handler answers through the responder. Runs on the recorder service thread.
#pragma once

#include <memory>
#include <string>

#include "QNLib/HttpServer/Common/Request.h"

namespace QNLib::RtspServer {

class Responder;

class IUriHandler {
public:
    using ResponderPtr = std::shared_ptr<Responder>;

    virtual void options(HttpServer::Request& request, const ResponderPtr& responder,
                         const std::string& resource) = 0;
    virtual void describe(HttpServer::Request& request, const ResponderPtr& responder,
                          const std::string& resource) = 0;
    virtual void getParameter(HttpServer::Request& request, const ResponderPtr& responder,
                              const std::string& resource) = 0;
    virtual void setParameter(HttpServer::Request& request, const ResponderPtr& responder,
                              const std::string& resource) = 0;
    virtual void setup(HttpServer::Request& request, const ResponderPtr& responder,
                       const std::string& resource) = 0;
    virtual void play(HttpServer::Request& request, const ResponderPtr& responder,
                      const std::string& resource) = 0;
    virtual void pause(HttpServer::Request& request, const ResponderPtr& responder,
                       const std::string& resource) = 0;
    virtual void teardown(HttpServer::Request& request, const ResponderPtr& responder,
                          const std::string& resource) = 0;
    virtual ~IUriHandler() = default;
};

// The base of concrete handlers: every operation it does not override answers 404.
class BaseUriHandler : public IUriHandler {
public:
    BaseUriHandler() = default;
    BaseUriHandler(const BaseUriHandler&) = delete;
    BaseUriHandler& operator=(const BaseUriHandler&) = delete;

    void options(HttpServer::Request& request, const ResponderPtr& responder,
                 const std::string& resource) override;
    void describe(HttpServer::Request& request, const ResponderPtr& responder,
                  const std::string& resource) override;
    void getParameter(HttpServer::Request& request, const ResponderPtr& responder,
                      const std::string& resource) override;
    void setParameter(HttpServer::Request& request, const ResponderPtr& responder,
                      const std::string& resource) override;
    void setup(HttpServer::Request& request, const ResponderPtr& responder,
               const std::string& resource) override;
    void play(HttpServer::Request& request, const ResponderPtr& responder,
              const std::string& resource) override;
    void pause(HttpServer::Request& request, const ResponderPtr& responder,
               const std::string& resource) override;
    void teardown(HttpServer::Request& request, const ResponderPtr& responder,
                  const std::string& resource) override;
};

}  // namespace QNLib::RtspServer
