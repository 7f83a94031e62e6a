// push_gateway.py as a test's peer: a TLS push gateway stand-in on a free port of 127.0.0.1 that
// requires a client certificate from the test CA and prints every frame it parses.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

struct PushFrame {
    int connection = 0;
    std::string hex;
};

// push_gateway.py with its lines collected while the test's loop runs.
class PushGatewayPeer {
public:
    PushGatewayPeer(const TestCertificate& server, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      (sourceDir() / "tests" / "notify" / "push_gateway.py").string(),
                                      "--cert",
                                      server.cert.string(),
                                      "--key",
                                      server.key.string(),
                                      "--ca",
                                      server.caCert.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = std::make_unique<PeerProcess>(argv);
        const std::string ready = process_->readLine(std::chrono::seconds(30));
        port_ = ready.rfind("READY ", 0) == 0 ? std::stoi(ready.substr(6)) : 0;
        EXPECT_GT(port_, 0) << "the push gateway stand-in never got ready";
    }

    int port() const { return port_; }
    void signal(int number) { kill(process_->pid(), number); }

    // Takes the lines there now; the lines so far beginning with prefix.
    std::vector<std::string> lines(const std::string& prefix) {
        for (std::string line = process_->readLine(std::chrono::milliseconds(0)); !line.empty();
             line = process_->readLine(std::chrono::milliseconds(0)))
            lines_.push_back(line);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    size_t count(const std::string& prefix) { return lines(prefix).size(); }

    // "FRAME <connection> <length> <hex>"
    std::vector<PushFrame> frames() {
        std::vector<PushFrame> out;
        for (const auto& line : lines("FRAME ")) {
            const size_t a = line.find(' ', 6);
            const size_t b = line.find(' ', a + 1);
            out.push_back({std::stoi(line.substr(6, a - 6)), line.substr(b + 1)});
        }
        return out;
    }

private:
    std::unique_ptr<PeerProcess> process_;
    std::vector<std::string> lines_;
    int port_ = 0;
};

}  // namespace QNTest
