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

namespace QNLib {

using HttpServer::ICRUD;
using HttpServer::PathShape;
using HttpServer::Request;
using HttpServer::Responder;

namespace {

constexpr const char* kUnexpectedRequest = "unexpected request";

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// The value of the first header whose name equals name in any case; null when none does.
const std::string* headerIgnoringCase(const Request& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (equalsIgnoringCase(key, name)) return &value;
    return nullptr;
}

// Client text in a log line: clipped, control characters shown as "?".
std::string logged(std::string_view text) {
    return Util::clippedForLog(text);
}

// An authority ("host" or "host:port") with the scheme's default port written out.
std::string withPort(std::string_view authority, std::string_view scheme) {
    std::string out = lowerCase(authority);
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
    const std::string scheme = lowerCase(origin.substr(0, sep));
    if (scheme != "http" && scheme != "https") return false;
    const std::string_view authority = origin.substr(sep + 3);
    if (authority.empty() || authority.find_first_of("/?#@") != std::string_view::npos) return false;
    return withPort(authority, scheme) == withPort(host, scheme);
}

}  // namespace

HttpRecorderApi::HttpRecorderApi(std::shared_ptr<Recorder::Recorder> recorder,
                                 std::function<Clock::time_point()> now)
    : recorder_(std::move(recorder)), now_(std::move(now)) {}

HttpRecorderApi::~HttpRecorderApi() = default;

void HttpRecorderApi::addCrud(const std::string& prefix, std::shared_ptr<ICRUD> handler) {
    routes_[prefix] = std::move(handler);
}

void HttpRecorderApi::createLocalAccessServer(uint16_t httpPort, const std::string& objectName) {
    QN_ASSERT_SERVICE_THREAD();
    localAccess_.reset();  // the old object goes before the new one takes its name
    localAccess_ = std::make_unique<LocalAccessServer>(*recorder_, httpPort, objectName);
}

void HttpRecorderApi::onRequest(Request& request,
                                const std::shared_ptr<HttpServer::IConnection>& connection) {
    QN_ASSERT_SERVICE_THREAD();
    const auto responder = std::make_shared<Responder>(connection);
    try {
        if (!checkAccess(request, responder)) return;
        const Routes::value_type* route = HttpServer::findRoute(routes_, request.url);
        if (!route) {
            logErrorString(__FILE__, __LINE__, kUnexpectedRequest, logged(request.url).c_str());
            responder->sendError(kUnexpectedRequest);
            return;
        }
        if (!request.url.starts_with("/qnnvr/video/live/video/")) connection->setLastRequest(request.url);
        dispatchToCrud(route->first, route->second, request, responder);
    } catch (const std::exception& ex) {
        logExceptionString(__FILE__, __LINE__, ex, logged(request.url));
        logErrorString(__FILE__, __LINE__, kUnexpectedRequest, logged(request.url).c_str());
        responder->sendError(kUnexpectedRequest);
    }
}

bool HttpRecorderApi::checkAccess(Request& request, const std::shared_ptr<Responder>& responder) {
    request.role = 0;
    const std::string& path = request.url;
    if ((equalsIgnoringCase(path, "/qn") || path == "/") && headerIgnoringCase(request, "HOST")) {
        responder->sendRedirect("/qn/");
        return false;
    }
    if (equalsIgnoringCase(path, "/favicon.ico")) {
        request.url = "/qn/favicon.ico";
        return true;
    }
    // Plain HTTP is for this computer only; 127.0.0.1 still signs in like everyone else, since
    // any local program or web page can reach it.
    if (request.protocol == "HTTP" && request.remoteAddress != "127.0.0.1") {
        logDebug(__FILE__, __LINE__, kLocalOnly, logged(request.remoteAddress));
        const auto host = request.headers.find("Host");
        // Without an HTTPS server (port 0) there is nowhere to send the client.
        const int httpsPort = recorder_->getSystemInfo().httpsPort;
        if (host == request.headers.end() || host->second.empty() || httpsPort == 0) {
            responder->sendUnauthorized(kLocalOnly);
            return false;
        }
        const std::string name = host->second.substr(0, host->second.find(':'));
        responder->sendRedirect("https://" + name + ":" + std::to_string(httpsPort) + path);
        return false;
    }
    if (request.credentials.isSet()) {
        if (checkCredentials(request)) return true;
        responder->sendUnauthorized(kRealm);
        return false;
    }
    if (path.starts_with("/qnnvr/video/live/image/") || path.starts_with("/qnnvr/video/live/video/") ||
        path.starts_with("/qn/")) {
        if (checkUserLimited("anonymous", "", request)) return true;
    }
    responder->sendUnauthorized(kRealm);
    return false;
}

bool HttpRecorderApi::checkCredentials(Request& request) {
    const Credentials& given = request.credentials;
    int role = 0;
    if (localAccess_ && localAccess_->checkToken(given.passw, role)) {
        request.userId = 0;
        request.role = role;
        request.user = AutoContainer();
        return true;
    }
    if (checkUserLimited(given.user, given.passw, request)) return true;
    const std::string who =
        "From: " + request.remoteAddress + ", User: " + logged(given.user) + ", URL: " + logged(request.url);
    logErrorString(__FILE__, __LINE__, "ACCESS DENIED", who.c_str());
    return false;
}

bool HttpRecorderApi::checkUserLimited(const std::string& name, const std::string& password,
                                       Request& request) {
    const Clock::time_point now = now_();
    if (failedChecks_.isBlocked(request.remoteAddress, now)) return false;
    if (checkUser(name, password, request)) return true;
    if (failedChecks_.recordFailure(request.remoteAddress, now))
        logErrorString(__FILE__, __LINE__, "too many failed password checks: refused unchecked for a minute",
                       request.remoteAddress.c_str());
    return false;
}

bool HttpRecorderApi::checkUser(const std::string& name, const std::string& password, Request& request) {
    Container* user = recorder_->authenticateUser(name, password);
    if (!user) return false;
    request.userId = user->getParamInt(Id, true);
    request.role = HttpServer::userRole(*user);
    request.user = AutoContainer(user);
    return true;
}

bool HttpRecorderApi::writeAllowed(const Request& request, const std::shared_ptr<Responder>& responder) {
    if (request.role != 0) {
        responder->sendUnauthorized(kRealm);
        return false;
    }
    // Behind a web server over FastCGI the browser's headers arrive as HTTP_* parameters.
    const bool fastCgi = request.protocol == "FCGI";
    const std::string* origin = headerIgnoringCase(request, fastCgi ? "HTTP_ORIGIN" : "Origin");
    if (!origin) return true;
    const std::string* host = headerIgnoringCase(request, fastCgi ? "HTTP_HOST" : "Host");
    if (originIsHost(*origin, host ? *host : std::string())) return true;
    logErrorString(__FILE__, __LINE__, "write refused: its Origin is not its Host",
                   ("Origin: " + logged(*origin) + ", URL: " + logged(request.url)).c_str());
    responder->sendUnauthorized(kRealm);
    return false;
}

void HttpRecorderApi::dispatchToCrud(const std::string& prefix, const std::shared_ptr<ICRUD>& handler,
                                     Request& request, const std::shared_ptr<Responder>& responder) {
    const HttpServer::PathTarget target = HttpServer::pathTarget(prefix, request.url);
    const std::string& method = request.method;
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
    const auto methodParam = request.queryParams.find("_method");
    const std::string override =
        methodParam == request.queryParams.end() ? std::string() : methodParam->second;
    if (method == "POST" && override == "DELETE") {
        if (writeAllowed(request, responder)) handler->remove(request, responder, target.id);
    } else if (method == "POST" || method == "PUT" || (method == "GET" && override == "PUT")) {
        if (writeAllowed(request, responder)) handler->update(request, responder, target.id);
    } else if (method == "DELETE") {
        if (writeAllowed(request, responder)) handler->remove(request, responder, target.id);
    } else if (method == "GET") {
        handler->get(request, responder, target.id);
    } else {
        wrongMethod("unexpected HTTP method. use GET to query the device; POST or PUT to update resource");
    }
}

}  // namespace QNLib
