// The camera simulator's HTTP side for a whole test program: started on a free port with the
// given extra options, its "HTTP ..." request log lines read back from a file. It can be stopped
// and started again on the same port, as a camera reboots; the log then goes on.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "tests/support/TestSupport.h"

namespace QNTest {

class HttpCameraSimulator {
public:
    // One request as the simulator read it.
    struct Request {
        std::string method;
        std::string target;  // the raw target: path and query as sent
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // The first header of that name, compared in any case; "" when there is none.
        std::string header(const std::string& name) const {
            for (const auto& [key, value] : headers)
                if (key.size() == name.size() &&
                    std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                    }))
                    return value;
            return {};
        }
    };

    explicit HttpCameraSimulator(const std::vector<std::string>& options = {}) : options_(options) {
        start(0);
    }
    ~HttpCameraSimulator() { stop(); }
    HttpCameraSimulator(const HttpCameraSimulator&) = delete;
    HttpCameraSimulator& operator=(const HttpCameraSimulator&) = delete;

    int httpPort() const { return httpPort_; }

    // Ends the simulator and starts it again on the same HTTP port; true when it is back.
    bool restart() {
        const int port = httpPort_;
        stop();
        start(port);
        return httpPort_ == port && port > 0;
    }

    // The HTTP request lines logged so far, over every start.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        for (const std::string& line : logLines())
            if (line.rfind("HTTP ", 0) == 0) lines.push_back(line);
        return lines;
    }
    // The whole requests logged so far, over every start, in the same order.
    std::vector<Request> details() const {
        std::vector<Request> out;
        for (const std::string& line : logLines()) {
            if (line.rfind("DETAIL ", 0) != 0) continue;
            boost::property_tree::ptree tree;
            std::istringstream in(line.substr(7));
            try {
                boost::property_tree::read_json(in, tree);
            } catch (const std::exception&) {
                continue;
            }
            Request request{tree.get("method", ""), tree.get("target", ""), {}, tree.get("body", "")};
            if (const auto headers = tree.get_child_optional("headers"))
                for (const auto& [unused, pair] : *headers) {
                    auto cell = pair.begin();
                    if (pair.size() != 2) continue;
                    const std::string name = (cell++)->second.data();
                    request.headers.emplace_back(name, cell->second.data());
                }
            out.push_back(std::move(request));
        }
        return out;
    }

private:
    void start(int port) {
        std::vector<std::string> args{"/usr/bin/python3",
                                      (sourceDir() / "tests/support/rtsp_camera_sim.py").string(),
                                      "--http-port", std::to_string(port)};
        args.insert(args.end(), options_.begin(), options_.end());
        logs_.push_back(dir_.path() / ("simulator-" + std::to_string(logs_.size()) + ".log"));
        std::vector<int> ports;
        startReadyProcess(args, logs_.back().string(), std::chrono::seconds(30), pid_, ports);
        httpPort_ = ports.size() >= 2 ? ports[1] : 0;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const auto& log : logs_) {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::string> options_;
    TempDir dir_;
    std::vector<std::filesystem::path> logs_;
    int pid_ = -1;
    int httpPort_ = 0;
};

}  // namespace QNTest
