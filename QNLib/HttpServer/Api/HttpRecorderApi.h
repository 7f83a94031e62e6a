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
// write that a browser marks as sent by a page of another site (Sec-Fetch-Site), or whose Origin
// header names another origin than its Host, is refused with 403 (no challenge, so the browser
// asks for no password), and the method override is taken from POST only, so that no web page can
// make a browser change the recorder.
//
// Passwords are hashed off the service thread (PasswordCheckQueue): a request whose credentials
// the cache of verified checks does not know goes on once its check is done. Wrong passwords slow
// their sender down (FailedCheckLimiter); a right one is never refused.
#pragma once

#include <chrono>
#include <exception>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "QNLib/HttpServer/Api/FailedCheckLimiter.h"
#include "QNLib/HttpServer/Api/PasswordCheckQueue.h"
#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/Util/QNLocalAccessServer.h"

namespace QNLib {

namespace Recorder {
class Recorder;
}

namespace HttpServer {
class ICRUD;
class IConnection;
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
    static constexpr const char* kAnonymous = "anonymous";

    // recorder: checks user names and passwords, keeps the token, knows the HTTPS port that
    // redirects name (its server ports in use), and its loop runs the password checks' outcomes.
    // now: the clock of the failed-check limiter; guesses: its settings.
    explicit HttpRecorderApi(std::shared_ptr<Recorder::Recorder> recorder,
                             std::function<Clock::time_point()> now = &Clock::now,
                             const HttpServer::FailedCheckLimiter::Settings& guesses = {});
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

    // What access control makes of a request before any password is hashed: allowed without
    // credentials (the icon), allowed with the token, answered already, or a password to check.
    enum class Access { Allowed, SignedIn, Answered, CheckPassword };
    struct PasswordToCheck {
        std::string name;
        std::string password;
        bool countsFailures = true;  // false: the anonymous user's check
    };
    // The rules that need no password hash: the redirects, the icon, plain HTTP from elsewhere,
    // the token; CheckPassword names the user name and password to check.
    Access checkAccess(HttpServer::Request& request, const std::shared_ptr<HttpServer::Responder>& responder,
                       PasswordToCheck& toCheck);
    // The request's credentials are the token (full rights) or a user's (that user's rights), as
    // this API accepts them; done hears the request with the rights set, and whether they passed,
    // at once for the token or a verified pair, else once the hash is made (from a copy of the
    // request then). Refusals are logged (never the password). For the servers that take
    // credentials but answer themselves.
    void checkCredentials(HttpServer::Request& request, std::function<void(HttpServer::Request&, bool)> done);
    // Calls one handler operation by method and path shape, or answers an error.
    void dispatchToCrud(const std::string& prefix, const std::shared_ptr<HttpServer::ICRUD>& handler,
                        HttpServer::Request& request,
                        const std::shared_ptr<HttpServer::Responder>& responder);

    const Routes& routes() const { return routes_; }

    // The limiter of wrong passwords, for tests and diagnostics.
    HttpServer::FailedCheckLimiter& failedChecks() { return passwordChecks_->limiter(); }
    HttpServer::PasswordCheckQueue& passwordChecks() { return *passwordChecks_; }

private:
    void route(HttpServer::Request& request, const std::shared_ptr<HttpServer::IConnection>& connection,
               const std::shared_ptr<HttpServer::Responder>& responder);
    void answerException(const std::exception& ex, const HttpServer::Request& request,
                         const std::shared_ptr<HttpServer::Responder>& responder);
    // The token as password: full rights for the request.
    bool acceptToken(HttpServer::Request& request);
    void checkPassword(HttpServer::Request& request, const PasswordToCheck& toCheck,
                       std::function<void(HttpServer::Request&, bool)> done);
    // The user's Id, Role and container go to request.
    void acceptUser(Container& user, HttpServer::Request& request);
    // A create, update or remove may go on: the role is 0 and the Origin, if any, is the Host.
    bool writeAllowed(const HttpServer::Request& request,
                      const std::shared_ptr<HttpServer::Responder>& responder);

    Routes routes_;
    std::shared_ptr<Recorder::Recorder> recorder_;
    std::unique_ptr<LocalAccessServer> localAccess_;  // null until createLocalAccessServer
    std::function<Clock::time_point()> now_;
    std::shared_ptr<HttpServer::PasswordCheckQueue> passwordChecks_;
    // Outcomes that arrive after the object is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace QNLib
