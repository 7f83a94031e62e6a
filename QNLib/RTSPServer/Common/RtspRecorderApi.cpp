// The RTSP server's access check and dispatch, and the handlers' 404 defaults.
#include "QNLib/RTSPServer/Common/RtspRecorderApi.h"

#include <exception>

#include "QNLib/RTSPServer/Common/IUriHandler.h"
#include "QNLib/RTSPServer/Common/Responder.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"

namespace QNLib::RtspServer {

using HttpServer::Request;

// Each expansion defines one BaseUriHandler method that ignores its resource argument and answers
// 404, which also closes the connection once the reply is written.
#define QN_RTSP_NOT_FOUND(operation)                                                                      \
    void BaseUriHandler::operation(Request& request, const ResponderPtr& responder, const std::string&) { \
        responder->sendNotFound(request);                                                                 \
    }
QN_RTSP_NOT_FOUND(options)
QN_RTSP_NOT_FOUND(describe)
QN_RTSP_NOT_FOUND(getParameter)
QN_RTSP_NOT_FOUND(setParameter)
QN_RTSP_NOT_FOUND(setup)
QN_RTSP_NOT_FOUND(play)
QN_RTSP_NOT_FOUND(pause)
QN_RTSP_NOT_FOUND(teardown)
#undef QN_RTSP_NOT_FOUND

RtspRecorderApi::RtspRecorderApi(CredentialsCheck check) : check_(std::move(check)) {}

// Matching in dispatch walks this map in ascending order of prefix, so when two stored prefixes
// both begin a path the shorter one answers: "/a" is tried before "/a/b".
void RtspRecorderApi::addUriHandler(const std::string& prefix, std::shared_ptr<IUriHandler> handler) {
    handlers_[prefix] = std::move(handler);
}

void RtspRecorderApi::onRequest(Request& request,
                                const std::shared_ptr<HttpServer::IConnection>& connection) {
    // The credentials stay with the connection; they are checked again for every request (a
    // verified pair costs no hash).
    if (!request.credentials.isSet() || !check_) {
        // A temporary is enough here, because the reply is handed to the connection before the
        // Responder's destructor detaches it.
        Responder(connection).sendUnauthorized(request);
        return;
    }
    // The check may finish after this call has returned, so the callback owns the connection and
    // takes the request as its argument instead of capturing the reference. The weak pointer to
    // alive_ must be tested before anything is reached through this.
    check_(request, [weak = std::weak_ptr<bool>(alive_), this, connection](Request& checked, bool accepted) {
        if (weak.expired()) return;
        if (!accepted) {
            Responder(connection).sendUnauthorized(checked);
            return;
        }
        // Reached only for accepted credentials, and before a handler can act on the request.
        connection->signedIn();
        dispatch(checked, connection);
    });
}

void RtspRecorderApi::dispatch(Request& request, const std::shared_ptr<HttpServer::IConnection>& connection) {
    // Shared, since the handler of a SETUP may keep the responder for its session long after
    // dispatch returns.
    const auto responder = std::make_shared<Responder>(connection);
    const std::string path = Util::clippedForLog(request.query);
    using Operation = void (IUriHandler::*)(Request&, const IUriHandler::ResponderPtr&, const std::string&);
    // Built once, on the first request. Method names are matched exactly, including their case.
    static const std::map<std::string, Operation> kOperations = {
        {"OPTIONS", &IUriHandler::options},
        {"DESCRIBE", &IUriHandler::describe},
        {"GET_PARAMETER", &IUriHandler::getParameter},
        {"SET_PARAMETER", &IUriHandler::setParameter},
        {"SETUP", &IUriHandler::setup},
        {"PLAY", &IUriHandler::play},
        {"PAUSE", &IUriHandler::pause},
        {"TEARDOWN", &IUriHandler::teardown}};
    for (const auto& [prefix, handler] : handlers_) {
        if (request.query.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = request.query.substr(prefix.size());
        // The resource is the text between the prefix and the next slash. With prefix "/live/",
        // the path "/live/7/track1" gives "7"; without a further slash find returns npos and the
        // whole rest is taken.
        const std::string resource = rest.substr(0, rest.find('/'));
        const auto operation = kOperations.find(request.method);
        if (operation == kOperations.end()) {
            logErrorString(__FILE__, __LINE__,
                           "RTSP method not served: " + Util::clippedForLog(request.method), path.c_str());
            responder->sendNotFound(request);
            return;
        }
        // An exception from a handler ends here as a logged 404, so it does not travel up into the
        // caller of onRequest.
        try {
            (handler.get()->*operation->second)(request, responder, resource);
        } catch (const std::exception& e) {
            logExceptionString(__FILE__, __LINE__, e, path);
            responder->sendNotFound(request);
        }
        // The first matching prefix settles the request; later handlers are not tried.
        return;
    }
    logErrorString(__FILE__, __LINE__, "RTSP", path.c_str());
    responder->sendNotFound(request);
}

}  // namespace QNLib::RtspServer
