// Where the local access server keeps the token it publishes: the recorder's settings.
#pragma once

#include <string>

namespace QNLib {

// Implemented by the recorder, which stores the token in its settings container and saves its
// configuration on every set. Called on the recorder's service thread.
class QNILocalAccessToken {
public:
    virtual std::string getLocalAccessToken() = 0;
    virtual void setLocalAccessToken(const std::string& token) = 0;
    virtual ~QNILocalAccessToken() = default;
};

}  // namespace QNLib
