// The API as web servers and local programs reach it (FastCGI, the UNIX socket), with the camera
// simulator's H.264 camera for the live stream through them.
#pragma once

#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "tests/api/ApiTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

class FrontEndFixture : public ApiFixture {
protected:
    // The simulator's camera, once its status says it streams; startApi first.
    void startCamera(const std::string& mount = "/h264-640") {
        ASSERT_TRUE(sim_.start());
        cameraId_ = addRtspCamera("Yard", sim_.port(), mount);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (curl("-u x:TOKEN", "/qnnvr/status/camera/" + std::to_string(cameraId_))
                   .body.find("\"videoState\": \"0\"") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no video";
            runFor(*loop_, std::chrono::seconds(1));
        }
    }
    std::string livePath() const { return "/qnnvr/video/live/video/" + std::to_string(cameraId_); }

    // The stream a shell command prints (the stream head first) read by the stream reader: at
    // least 20 H.264 parts after the stream header with the camera's parameter sets.
    testing::AssertionResult streamReads(const std::string& command) {
        const std::string reader = (sourceDir() / "tests/media/live_parts.py").string();
        const std::string json = curlOutput(command + " | /usr/bin/python3 " + reader + " --parts 20");
        boost::property_tree::ptree tree;
        try {
            std::istringstream in(json);
            boost::property_tree::read_json(in, tree);
        } catch (const std::exception&) {
            return testing::AssertionFailure() << "reader output: " << json;
        }
        int h264 = 0;
        for (const auto& [key, part] : tree.get_child("parts"))
            h264 += part.get<std::string>("kind") == "h264";
        if (h264 < 20 || tree.get_child("header").count("X-SPS") == 0 || tree.get<bool>("ended"))
            return testing::AssertionFailure() << "reader output: " << json;
        return testing::AssertionSuccess();
    }

    SimulatorProcess sim_;
    int cameraId_ = 0;
};

}  // namespace QNTest
