// A user name and a password, handed to the URL loaders and the RTSP clients. A plain value.
#pragma once

#include <string>
#include <utility>

namespace QNLib {

struct Credentials {
    std::string user;
    std::string passw;

    Credentials() = default;
    Credentials(std::string userName, std::string password)
        : user(std::move(userName)), passw(std::move(password)) {}

    // A loader sends an Authorization header only for credentials that are set: a user name alone
    // or a password alone counts.
    bool isSet() const { return !user.empty() || !passw.empty(); }
};

}  // namespace QNLib
