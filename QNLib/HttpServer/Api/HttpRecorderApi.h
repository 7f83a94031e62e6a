// The one request handler of the recorder's HTTP API, the servers' IServerDelegate. For every
// request it decides access (the local access token, the recorder's users, the anonymous paths),
// picks the resource handler by path prefix and calls one of its operations by method and path
// shape. Redirects, refusals and routing errors it answers itself; every other reply is the
// handler's. Built with its route table before any server accepts; runs on the service thread.
//
// Access, in order: "/qn" or "/" with a Host header is sent to "/qn/"; "/favicon.ico" is served as
// "/qn/favicon.ico" to anyone; plain HTTP from any address but 127.0.0.1 is redirected to HTTPS
// (401 without a Host header or an HTTPS server). Every other request needs the token as password
// (any user name), or a recorder user, or is one of the anonymous paths that the user "anonymous"
// with an empty password may read; else 401. A user whose Role is not 0 may only list and get. A
// write whose Origin header names another origin than its Host is refused, so that no web page can
// make a browser change the recorder. An address with too many failed password checks is refused
// for a while without checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "QNLib/HttpServer/Api/FailedCheckLimiter.h"
#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/Util/QNLocalAccessServer.h"

namespace QNLib {

namespace Recorder {
class Recorder;
}

namespace HttpServer {
class ICRUD;
class Responder;
}  // namespace HttpServer

class HttpRecorderApi : public HttpServer::IServerDelegate {
public:
    using Clock = HttpServer::FailedCheckLimiter::Clock;
    // Prefix text to handler, in plain byte order of the prefixes.
    using Routes = std::map<std::string, std::shared_ptr<HttpServer::ICRUD>>;

    static constexpr const char* kRealm = "Qunell Secure Area";
    static constexpr const char* kLocalOnly =
        "Only local HTTP access is allowed. Use HTTPS for remote access.";

    // recorder: checks user names and passwords, keeps the token, and knows the HTTPS port
    // that redirects name (its server ports in use). now: the clock of the failed-check limit.
    explicit HttpRecorderApi(std::shared_ptr<Recorder::Recorder> recorder,
                             std::function<Clock::time_point()> now = &Clock::now);
    ~HttpRecorderApi() override;
    HttpRecorderApi(const HttpRecorderApi&) = delete;
    HttpRecorderApi& operator=(const HttpRecorderApi&) = delete;

    // Enters the route, replacing one with the same prefix.
    void addCrud(const std::string& prefix, std::shared_ptr<HttpServer::ICRUD> handler);
    // Makes and publishes the local access token for the HTTP port bound; an earlier token
    // server is replaced. Tests give their own shared-memory object name.
    void createLocalAccessServer(uint16_t httpPort, const std::string& objectName = kLocalAccessObjectName);

    void onRequest(HttpServer::Request& request,
                   const std::shared_ptr<HttpServer::IConnection>& connection) override;

    // True when the request may go on; false when it is answered (a redirect or 401).
    bool checkAccess(HttpServer::Request& request, const std::shared_ptr<HttpServer::Responder>& responder);
    // The request's credentials are the token (full rights) or a user's (that user's rights), as
    // this API accepts them, behind the failed-check limit; the rights go to request. Refusals are
    // logged (never the password). For the servers that take credentials but answer themselves.
    bool checkCredentials(HttpServer::Request& request);
    // True when the recorder accepts the pair; the user's Id, Role and container go to request.
    bool checkUser(const std::string& name, const std::string& password, HttpServer::Request& request);
    // Calls one handler operation by method and path shape, or answers an error.
    void dispatchToCrud(const std::string& prefix, const std::shared_ptr<HttpServer::ICRUD>& handler,
                        HttpServer::Request& request,
                        const std::shared_ptr<HttpServer::Responder>& responder);

    const Routes& routes() const { return routes_; }

private:
    // checkUser behind the failed-check limit: false unchecked while the address is blocked.
    bool checkUserLimited(const std::string& name, const std::string& password, HttpServer::Request& request);
    // A create, update or remove may go on: the role is 0 and the Origin, if any, is the Host.
    bool writeAllowed(const HttpServer::Request& request,
                      const std::shared_ptr<HttpServer::Responder>& responder);

    Routes routes_;
    std::shared_ptr<Recorder::Recorder> recorder_;
    std::unique_ptr<LocalAccessServer> localAccess_;  // null until createLocalAccessServer
    std::function<Clock::time_point()> now_;
    HttpServer::FailedCheckLimiter failedChecks_;
};

}  // namespace QNLib
