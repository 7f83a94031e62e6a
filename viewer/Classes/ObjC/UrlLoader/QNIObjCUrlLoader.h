// The viewer's loader interface: one HTTP exchange with its request fields, its reply and the
// delegate that hears of it. Every loader of the viewer implements it (the ICE loaders here, the
// toolkit's URL loader later), so the recorder client and its requests use any of them alike.
// Loaders run on the viewer's main loop; their callbacks come there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Network/Client/UrlLoader/Credentials.h"
#include "viewer/Classes/ObjC/QNIObjCUrlLoaderView.h"

// A failure as loaders report it: a domain, a code and texts by key. The loaders' own failures
// are of domain kQNPosixErrorDomain, code 1, with the reason under kQNErrorReasonKey.
struct QNError {
    std::string domain;
    int code = 0;
    std::map<std::string, std::string> userInfo;

    std::string reason() const {
        const auto found = userInfo.find("qunell");
        return found == userInfo.end() ? std::string() : found->second;
    }
};
inline constexpr const char* kQNPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kQNErrorReasonKey = "qunell";

inline QNError makeLoaderError(const std::string& reason) {
    return QNError{kQNPosixErrorDomain, 1, {{kQNErrorReasonKey, reason}}};
}

class QNIObjCUrlLoader;

// A loader's delegate. One of complete and failed ends an exchange; received data comes before,
// once the reply's head is accepted.
class QNUrlLoaderCallback {
public:
    virtual ~QNUrlLoaderCallback() = default;
    virtual void urlLoaderComplete(QNIObjCUrlLoader& loader) = 0;
    virtual void urlLoaderDidFailWithError(QNIObjCUrlLoader& loader, const QNError& error) = 0;
    virtual void urlLoaderDidReceiveResponse(QNIObjCUrlLoader& loader) { (void)loader; }
    virtual void urlLoaderDidReceiveData(QNIObjCUrlLoader& loader) { (void)loader; }
};

// The delegate of a stream loader: the samples of a media stream.
class QNUrlLoaderStreamCallback {
public:
    virtual ~QNUrlLoaderStreamCallback() = default;
    virtual void urlLoaderGotSample(QNIObjCUrlLoader& loader, const QNLib::AutoVideoSample& sample) = 0;
};

class QNIObjCUrlLoader : public QNIObjCUrlLoaderView {
public:
    // Starts the exchange: 0. A loader is connected once at a time.
    virtual int connect() = 0;
    // Drops the request fields and the received data; the exchange itself may go on.
    virtual void cancel() = 0;
    // No callbacks from now on.
    virtual void clearDelegate() = 0;
    // Drops the first n received bytes (n at most totalLength()).
    virtual void removeDataBeginning(size_t n) = 0;

    virtual void setStringRequest(const std::string& url) = 0;
    virtual const std::string& stringRequest() const = 0;
    virtual void setHttpMethod(const std::string& method) = 0;
    virtual const std::string& httpMethod() const = 0;
    virtual int key() const = 0;
    virtual void setUserData2(std::shared_ptr<void> data) = 0;
    virtual const std::shared_ptr<void>& userData2() const = 0;
    virtual void setBodyString(const std::string& body) = 0;
    virtual const std::string& bodyString() const = 0;
    virtual void setBodyData(const std::vector<uint8_t>& body) = 0;
    virtual const std::vector<uint8_t>& bodyData() const = 0;
    virtual void setCUserData(void* data) = 0;
    virtual void* CUserData() const = 0;
    virtual void setLimit(int limit) = 0;
    virtual int limit() const = 0;
    virtual void setHeaders(const std::map<std::string, std::string>& headers) = 0;
    virtual const std::map<std::string, std::string>& headers() const = 0;
    virtual bool isAuthenticationChallengeCancelled() const = 0;
    virtual int responseStatusCode() const = 0;
    virtual void setAllResponseHeaderFields(const QNHeaderFields& fields) = 0;
    // The reply's "Content-Type"; empty without one.
    std::string responseContentType() const {
        const std::string* type = headerField("Content-Type");
        return type ? *type : std::string();
    }
    size_t totalLength() const { return totalData().size(); }
};
