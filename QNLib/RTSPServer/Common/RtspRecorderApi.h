// The request handler of the RTSP server (its IServerDelegate): every request must carry
// credentials that the recorder's access check accepts (the local access token, or a user with
// the user's own rights), else it is answered 401; the handler whose path prefix starts the
// request's path then answers it by method. Runs on the recorder service thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "QNLib/HttpServer/Common/IServerDelegate.h"

namespace QNLib::RtspServer {

class IUriHandler;

class RtspRecorderApi : public HttpServer::IServerDelegate {
public:
    // Checks the request's credentials and calls back (at once, or once a password is hashed) with
    // the request to go on with, the caller's rights in it (userId, role, user) as the HTTP API's
    // access control leaves them, and whether they were accepted.
    using CredentialsCheck =
        std::function<void(HttpServer::Request& request, std::function<void(HttpServer::Request&, bool)> done)>;

    explicit RtspRecorderApi(CredentialsCheck check);
    RtspRecorderApi(const RtspRecorderApi&) = delete;
    RtspRecorderApi& operator=(const RtspRecorderApi&) = delete;

    // Stores the handler under the prefix, replacing one stored there.
    void addUriHandler(const std::string& prefix, std::shared_ptr<IUriHandler> handler);
    void onRequest(HttpServer::Request& request,
                   const std::shared_ptr<HttpServer::IConnection>& connection) override;

private:
    void dispatch(HttpServer::Request& request, const std::shared_ptr<HttpServer::IConnection>& connection);

    CredentialsCheck check_;
    std::map<std::string, std::shared_ptr<IUriHandler>> handlers_;
    // Checks that end after the object is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace QNLib::RtspServer
