// The request text of the HTTP loaders, byte for byte: cameras are picky about what they get, so
// nothing beyond these lines is sent.
#include "QNLib/Network/Client/UrlLoader/HttpRequestString.h"

#include "QNLib/Container/QNString.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Network/Client/UrlLoader/HttpAuthentication.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::Client {

namespace {

constexpr const char* kTimePlaceholder = "{10102}";
constexpr const char* kCredentialsPlaceholder = "{10101}";

std::string targetOf(const std::string& path) {
    if (path.empty()) return "/";
    if (path.front() != '/') return "/" + path;  // a query straight after the host
    return path;
}

}  // namespace

std::string requestTarget(const std::string& url) {
    std::string scheme, host, path;
    int port = 0;
    String::splitUrl(url, scheme, host, path, port, 80);
    return targetOf(path);
}

int buildHttpRequestString(std::ostream& out, const HttpServer::Request& request, int port) {
    std::string scheme, host, path;
    int urlPort = port;
    if (String::splitUrl(request.uri, scheme, host, path, urlPort, port) != 0 || host.empty()) {
        // The URL is not logged: it may carry a user name and a password.
        logError(__FILE__, __LINE__, "Could not parse URI", "no host in the request URL");
        return -1;
    }
    const std::string target = targetOf(path);

    out << request.method << ' ' << target << " HTTP/1.1\r\n";
    out << "Host: " << host << "\r\n";
    out << "Accept: */*\r\n";
    out << "Connection: close\r\n";

    std::string body;
    if (!request.bodyData.empty()) {
        out << "Content-Length: " << request.bodyData.size() << "\r\n";
    } else if (!request.body.empty()) {
        body = request.body;
        if (body.find(kTimePlaceholder) != std::string::npos) {
            body = String::replaceAll(body, kTimePlaceholder, Util::Time::now().to3339Z().c_str());
        }
        out << "Content-Length: " << body.size() << "\r\n";
    }

    out << makeAuthorizationHeader(request.authChallenge, request.credentials, request.method, target);

    std::string basic;  // made only when a header asks for it
    for (const auto& [name, value] : request.headers) {
        out << name << ": ";
        if (value.find(kCredentialsPlaceholder) != std::string::npos) {
            if (basic.empty()) {
                basic = String::base64Encode(request.credentials.user + ":" + request.credentials.passw);
            }
            out << String::replaceAll(value, kCredentialsPlaceholder, basic.c_str());
        } else {
            out << value;
        }
        out << "\r\n";
    }
    out << "\r\n";

    if (!request.bodyData.empty()) {
        out.write(reinterpret_cast<const char*>(request.bodyData.data()),
                  static_cast<std::streamsize>(request.bodyData.size()));
    } else {
        out << body;
    }
    return 0;
}

}  // namespace QNLib::Network::Client
