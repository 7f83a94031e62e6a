// smtp_peer.py as a test's peer: aiosmtpd or a misbehaving raw server on a free port of 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

// smtp_peer.py in one mode; every line it printed is kept.
class SmtpPeer {
public:
    // The login the peer accepts is user with password.
    SmtpPeer(const std::vector<std::string>& args, const std::string& user, const std::string& password)
        : process_(argv(args), {{"SMTP_PEER_USER", user}, {"SMTP_PEER_PASSWORD", password}}) {
        const std::string ready = waitLine("READY ", std::chrono::seconds(30));
        port_ = ready.empty() ? 0 : std::stoi(ready.substr(6));
        EXPECT_GT(port_, 0) << "the SMTP peer never got ready";
    }
    int port() const { return port_; }

    std::string waitLine(const std::string& prefix,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        for (size_t i = seen_; i < lines_.size(); ++i)
            if (lines_[i].rfind(prefix, 0) == 0) {
                seen_ = i + 1;
                return lines_[i];
            }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           deadline - std::chrono::steady_clock::now()));
            const std::string line = process_.readLine(left);
            if (line.empty()) return {};
            lines_.push_back(line);
            if (line.rfind(prefix, 0) == 0) {
                seen_ = lines_.size();
                return line;
            }
        }
    }
    // The lines beginning with prefix printed so far, without waiting for more.
    int count(const std::string& prefix) {
        for (std::string line; !(line = process_.readLine(std::chrono::milliseconds(0))).empty();)
            lines_.push_back(line);
        int n = 0;
        for (const auto& line : lines_) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    // The next stored mail as the email package saw it.
    Poco::JSON::Object::Ptr nextMail() {
        const std::string line = waitLine("MAIL ");
        if (line.empty()) return nullptr;
        return Poco::JSON::Parser().parse(line.substr(5)).extract<Poco::JSON::Object::Ptr>();
    }

private:
    static std::vector<std::string> argv(const std::vector<std::string>& args) {
        std::vector<std::string> out{"/usr/bin/python3",
                                     (sourceDir() / "tests" / "notify" / "smtp_peer.py").string()};
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }

    PeerProcess process_;
    int port_ = 0;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
};

}  // namespace QNTest
