// The camera simulator's HTTP side for a whole test program: started on a free port with the
// given extra options, its "HTTP ..." request log lines read back from a file.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace QNTest {

class HttpCameraSimulator {
public:
    explicit HttpCameraSimulator(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{"/usr/bin/python3",
                                      (sourceDir() / "tests/support/rtsp_camera_sim.py").string(),
                                      "--http-port", "0"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<int> ports;
        startReadyProcess(args, log_.string(), std::chrono::seconds(30), pid_, ports);
        if (ports.size() >= 2) httpPort_ = ports[1];
    }
    ~HttpCameraSimulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    HttpCameraSimulator(const HttpCameraSimulator&) = delete;
    HttpCameraSimulator& operator=(const HttpCameraSimulator&) = delete;

    int httpPort() const { return httpPort_; }
    // The HTTP request lines logged so far.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("HTTP ", 0) == 0) lines.push_back(line);
        return lines;
    }

private:
    TempDir dir_;
    std::filesystem::path log_ = dir_.path() / "simulator.log";
    int pid_ = -1;
    int httpPort_ = 0;
};

}  // namespace QNTest
