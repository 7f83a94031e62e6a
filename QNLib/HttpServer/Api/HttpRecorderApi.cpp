/*
 * Takes a request through access control to one operation of one handler. onRequest first runs
 * checkAccess, which settles whatever needs no password hash and otherwise hands back a name and
 * password. checkPassword then answers from the recorder's cache or through the
 * PasswordCheckQueue, and its continuation goes on to route and dispatchToCrud. That continuation
 * may run after onRequest has returned, so it works on the Request it is given, not on the one
 * onRequest received. acceptToken and acceptUser put userId, role and user into the request, and
 * writeAllowed reads the role before anything is changed.
 */
#include "QNLib/HttpServer/Api/HttpRecorderApi.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/Api/RouteMatch.h"
#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/ICRUD.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/Strings.h"

namespace QNLib {

using HttpServer::ICRUD;
using HttpServer::PathShape;
using HttpServer::Request;
using HttpServer::Responder;

namespace {

constexpr const char* kUnexpectedRequest = "unexpected request";

using Util::equalsIgnoringCase;

// Client text in a log line: clipped, control characters shown as "?".
std::string logged(std::string_view text) {
    return Util::clippedForLog(text);
}

// An authority ("host" or "host:port") with the scheme's default port written out.
std::string withPort(std::string_view authority, std::string_view scheme) {
    // The last colon marks a port only when it stands after a closing bracket, so the colons
    // inside an IPv6 address are not taken for one: "[::1]" over http becomes "[::1]:80", while
    // "[::1]:8080" stays as it is. Lower case lets host names match whatever their spelling.
    std::string out = Util::lower(authority);
    const size_t colon = out.rfind(':');
    const size_t bracket = out.rfind(']');
    const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!hasPort) out += scheme == "https" ? ":443" : ":80";
    return out;
}

// Whether an Origin value ("scheme://host[:port]") names the origin of the Host header value.
// "null" and every other form name none.
bool originIsHost(std::string_view origin, std::string_view host) {
    const size_t sep = origin.find("://");
    if (sep == std::string_view::npos || host.empty()) return false;
    const std::string scheme = Util::lower(origin.substr(0, sep));
    if (scheme != "http" && scheme != "https") return false;
    const std::string_view authority = origin.substr(sep + 3);
    if (authority.empty() || authority.find_first_of("/?#@") != std::string_view::npos) return false;
    return withPort(authority, scheme) == withPort(host, scheme);
}

}  // namespace

// recorder must not be null. The queue is built from recorder_ and now_, not from the parameters,
// which have been moved from by then; this relies on both members being declared before
// passwordChecks_.
HttpRecorderApi::HttpRecorderApi(std::shared_ptr<Recorder::Recorder> recorder,
                                 std::function<Clock::time_point()> now,
                                 const HttpServer::FailedCheckLimiter::Settings& guesses)
    : recorder_(std::move(recorder)),
      now_(std::move(now)),
      passwordChecks_(HttpServer::PasswordCheckQueue::create(recorder_->getIoService(), *recorder_, guesses, now_)) {}

// Members go in reverse order of declaration: alive_ first, so that a late outcome finds it
// expired, then the queue, and only later this object's hold on the recorder, to which the queue
// keeps a plain reference.
HttpRecorderApi::~HttpRecorderApi() = default;

// route hands references into this map on to the handler call, so a prefix must not be replaced
// while one of its requests is being dispatched.
void HttpRecorderApi::addCrud(const std::string& prefix, std::shared_ptr<ICRUD> handler) {
    routes_[prefix] = std::move(handler);
}

// Until this has succeeded no token is accepted. If making the new server throws, localAccess_
// stays null and sign-in is left to the recorder's users.
void HttpRecorderApi::createLocalAccessServer(uint16_t httpPort, const std::string& objectName) {
    QN_ASSERT_SERVICE_THREAD();
    localAccess_.reset();  // the old object goes before the new one takes its name
    localAccess_ = std::make_unique<LocalAccessServer>(*recorder_, httpPort, objectName);
}

// The responder is shared because the answer may be sent from a later callback. Access::Answered
// means the reply has gone out already, so nothing more may be sent for it.
void HttpRecorderApi::onRequest(Request& request,
                                const std::shared_ptr<HttpServer::IConnection>& connection) {
    QN_ASSERT_SERVICE_THREAD();
    const auto responder = std::make_shared<Responder>(connection);
    PasswordToCheck toCheck;
    try {
        switch (checkAccess(request, responder, toCheck)) {
            case Access::Answered:
                return;
            case Access::SignedIn:
                connection->signedIn();
                route(request, connection, responder);
                return;
            case Access::Allowed:
                route(request, connection, responder);
                return;
            case Access::CheckPassword:
                break;
        }
    } catch (const std::exception& ex) {
        answerException(ex, request, responder);
        return;
    }
    // From here on only checked may be used for the request: it is request itself when the cache
    // knew the password, and a copy when a hash had to be made. Capturing this is sound because
    // checkPassword tests alive_ before it calls back late.
    checkPassword(request, toCheck, [this, connection, responder](Request& checked, bool accepted) {
        if (!accepted) {
            responder->sendUnauthorized(kRealm);
            return;
        }
        connection->signedIn();
        route(checked, connection, responder);
    });
}

void HttpRecorderApi::route(Request& request, const std::shared_ptr<HttpServer::IConnection>& connection,
                            const std::shared_ptr<Responder>& responder) {
    // route needs a try of its own: after a queued check it is called from the callback, when the
    // try block in onRequest is long gone.
    try {
        const Routes::value_type* found = HttpServer::findRoute(routes_, request.url);
        if (!found) {
            logErrorString(__FILE__, __LINE__, kUnexpectedRequest, logged(request.url).c_str());
            responder->sendError(kUnexpectedRequest);
            return;
        }
        // Set only once a route is found, so a URL without a handler leaves the connection's last
        // request as it was; so does live video.
        if (!request.url.starts_with("/qnnvr/video/live/video/")) connection->setLastRequest(request.url);
        dispatchToCrud(found->first, found->second, request, responder);
    } catch (const std::exception& ex) {
        answerException(ex, request, responder);
    }
}

// The exception's text goes to the log alone; the client gets the same fixed message as for an
// unknown route.
void HttpRecorderApi::answerException(const std::exception& ex, const Request& request,
                                      const std::shared_ptr<Responder>& responder) {
    logExceptionString(__FILE__, __LINE__, ex, logged(request.url));
    logErrorString(__FILE__, __LINE__, kUnexpectedRequest, logged(request.url).c_str());
    responder->sendError(kUnexpectedRequest);
}

HttpRecorderApi::Access HttpRecorderApi::checkAccess(Request& request, const std::shared_ptr<Responder>& responder,
                                                     PasswordToCheck& toCheck) {
    request.role = 0;
    const std::string& path = request.url;
    if ((equalsIgnoringCase(path, "/qn") || path == "/") && request.header("Host")) {
        responder->sendRedirect("/qn/");
        return Access::Answered;
    }
    if (equalsIgnoringCase(path, "/favicon.ico")) {
        // path refers to request.url, so this changes both, and route will look up the new URL.
        // Standing before the plain HTTP rule, it also serves the icon to remote addresses.
        request.url = "/qn/favicon.ico";
        return Access::Allowed;
    }
    // Plain HTTP is for this computer only; 127.0.0.1 still signs in like everyone else, since
    // any local program or web page can reach it.
    if (request.protocol == "HTTP" && request.remoteAddress != "127.0.0.1") {
        logDebug(__FILE__, __LINE__, kLocalOnly, logged(request.remoteAddress));
        const std::string* host = request.header("Host");
        // Without an HTTPS server (port 0) there is nowhere to send the client.
        const int httpsPort = recorder_->getSystemInfo().httpsPort;
        if (!host || host->empty() || httpsPort == 0) {
            responder->sendUnauthorized(kLocalOnly);
            return Access::Answered;
        }
        const std::string name = host->substr(0, host->find(':'));
        responder->sendRedirect("https://" + name + ":" + std::to_string(httpsPort) + path);
        return Access::Answered;
    }
    // Once credentials are given, this block decides: wrong ones do not fall back to the anonymous
    // user, even on the paths open to it. The token goes first because it needs no hash.
    if (request.credentials.isSet()) {
        if (acceptToken(request)) return Access::SignedIn;
        toCheck = {request.credentials.user, request.credentials.passw, true};
        return Access::CheckPassword;
    }
    // The anonymous user's check is the recorder's own idea, not a guess: it never counts.
    if (path.starts_with("/qnnvr/video/live/image/") || path.starts_with("/qnnvr/video/live/video/") ||
        path.starts_with("/qn/")) {
        toCheck = {kAnonymous, "", false};
        return Access::CheckPassword;
    }
    responder->sendUnauthorized(kRealm);
    return Access::Answered;
}

// The user name is ignored. A refusal leaves request untouched, so the caller can go on to check
// the same credentials as a password. No recorder user stands behind a token, hence userId 0 and
// an empty container.
bool HttpRecorderApi::acceptToken(Request& request) {
    int role = 0;
    if (!localAccess_ || !localAccess_->checkToken(request.credentials.passw, role)) return false;
    request.userId = 0;
    request.role = role;
    request.user = AutoContainer();
    return true;
}

// The rules of checkAccess on paths, remote HTTP and the anonymous user do not apply here, and a
// failure counts. done may run before this returns, so the caller must have its state ready first.
void HttpRecorderApi::checkCredentials(Request& request, std::function<void(Request&, bool)> done) {
    if (acceptToken(request)) {
        done(request, true);
        return;
    }
    checkPassword(request, {request.credentials.user, request.credentials.passw, true}, std::move(done));
}

void HttpRecorderApi::checkPassword(Request& request, const PasswordToCheck& toCheck,
                                    std::function<void(Request&, bool)> done) {
    // An unknown name that counts failures is not refused here but goes through the queue like a
    // wrong password, so it is counted and delayed in the same way.
    Recorder::Recorder::PasswordCheck check = recorder_->beginPasswordCheck(toCheck.name, toCheck.password);
    // A recorder without the anonymous user refuses a request without credentials at once.
    if (!toCheck.countsFailures && check.userId < 0) {
        done(request, false);
        return;
    }
    // A cached check does not queue, so a pair verified before gets through even while a failed
    // check of the same address and name waits out its delay. If finishing it yields no user, the
    // request falls through to the queue.
    if (check.cached) {
        // Verified before: no hash, and the request goes on at once.
        if (Container* user = recorder_->finishPasswordCheck(check)) {
            // The queue is not involved on this path, so the key's failures have to be cleared
            // here.
            if (toCheck.countsFailures) passwordChecks_->limiter().recordSuccess(request.remoteAddress, toCheck.name);
            acceptUser(*user, request);
            done(request, true);
            return;
        }
    }
    // The request waits for its check in a copy of its own: its connection's record may be gone by
    // then, or (RTSP) hold the next request.
    auto copy = std::make_shared<Request>(request);
    passwordChecks_->check(
        request.remoteAddress, std::move(check), toCheck.countsFailures,
        [weak = std::weak_ptr<bool>(alive_), this, copy, toCheck, done = std::move(done)](Container* user) {
            // Must come before any use of this. When the API is gone, done is dropped without
            // being called.
            if (weak.expired()) return;
            if (user) {
                acceptUser(*user, *copy);
            } else if (toCheck.countsFailures) {
                const std::string who = "From: " + copy->remoteAddress + ", User: " + logged(toCheck.name) +
                                        ", URL: " + logged(copy->url);
                logErrorString(__FILE__, __LINE__, "ACCESS DENIED", who.c_str());
            }
            done(*copy, user != nullptr);
        });
}

// Serves the cached and the hashed path alike; the latter passes its copy, so the rights must be
// read from the request that done receives.
void HttpRecorderApi::acceptUser(Container& user, Request& request) {
    request.userId = user.getParamInt(Id, true);
    request.role = HttpServer::userRole(user);
    request.user = AutoContainer(&user);
}

// On false the refusal has been sent, so the caller must neither answer nor call the handler.
bool HttpRecorderApi::writeAllowed(const Request& request, const std::shared_ptr<Responder>& responder) {
    if (request.role != 0) {
        responder->sendUnauthorized(kRealm);
        return false;
    }
    // A browser says where a request comes from: Sec-Fetch-Site on every request of a page
    // elsewhere (an image's too, which carries no Origin), Origin on a form's or a script's. The
    // viewer and other programs send neither.
    const std::string* site = request.header("Sec-Fetch-Site");
    // Other values, such as "same-site", pass this test but still face the Origin test below if
    // the request has an Origin.
    if (site && equalsIgnoringCase(Util::trim(*site), "cross-site")) {
        logErrorString(__FILE__, __LINE__, "write refused: sent by a page of another site",
                       logged(request.url).c_str());
        responder->sendForbidden();
        return false;
    }
    const std::string* origin = request.header("Origin");
    if (!origin) return true;
    const std::string* host = request.header("Host");
    // A missing Host is passed as an empty string, which matches no origin, so a write with an
    // Origin but no Host is refused.
    if (originIsHost(*origin, host ? *host : std::string())) return true;
    logErrorString(__FILE__, __LINE__, "write refused: its Origin is not its Host",
                   ("Origin: " + logged(*origin) + ", URL: " + logged(request.url)).c_str());
    responder->sendForbidden();
    return false;
}

void HttpRecorderApi::dispatchToCrud(const std::string& prefix, const std::shared_ptr<ICRUD>& handler,
                                     Request& request, const std::shared_ptr<Responder>& responder) {
    const HttpServer::PathTarget target = HttpServer::pathTarget(prefix, request.url);
    const std::string& method = request.method;
    // Captures by reference, so it may only be called before dispatchToCrud returns.
    auto wrongMethod = [&](const char* message) {
        logErrorString(__FILE__, __LINE__, message, (logged(request.url) + " " + logged(method)).c_str());
        responder->sendError(message);
    };
    if (target.shape == PathShape::Collection) {
        if (method == "GET") {
            handler->list(request, responder);
        } else if (method == "POST") {
            if (writeAllowed(request, responder)) handler->create(request, responder);
        } else {
            wrongMethod("unexpected HTTP method. use GET to list resources; POST to add a resource");
        }
        return;
    }
    if (target.shape == PathShape::EmptyItemId) {
        responder->sendError("missing resource ID");
        return;
    }
    // The method override is taken from POST only: a GET is what a page elsewhere makes a browser
    // send with an image, and it must never change anything.
    const auto methodParam = request.queryParams.find("_method");
    const std::string override =
        methodParam == request.queryParams.end() ? std::string() : methodParam->second;
    // Must be tested before the plain POST, or the override would end as an update. POST with
    // _method=DELETE removes; POST with another value, or none, updates; GET with _method=DELETE
    // just gets.
    if (method == "POST" && override == "DELETE") {
        if (writeAllowed(request, responder)) handler->remove(request, responder, target.id);
    } else if (method == "POST" || method == "PUT") {
        if (writeAllowed(request, responder)) handler->update(request, responder, target.id);
    } else if (method == "DELETE") {
        if (writeAllowed(request, responder)) handler->remove(request, responder, target.id);
    } else if (method == "GET") {
        // Reads skip writeAllowed, so a user whose role is not 0 can still get and list.
        handler->get(request, responder, target.id);
    } else {
        wrongMethod("unexpected HTTP method. use GET to query the device; POST or PUT to update resource");
    }
}

}  // namespace QNLib
