// The recorder's RTSP server as the service builds it, on the API fixture's recorder and loop:
// the RTSP API object checking credentials through the HTTP API's access check, the live stream
// handler under "/qnnvr/live/" and a server on a free port. Players and raw clients run as child
// processes while the loop runs on the test's thread.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "QNLib/HttpServer/Common/Server.h"
#include "QNLib/RTSPServer/Common/Connection.h"
#include "QNLib/RTSPServer/Common/RtspRecorderApi.h"
#include "QNLib/RTSPServer/UriHandlers/UriHandlerLive.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

class RtspFixture : public ApiFixture {
protected:
    void TearDown() override {
        if (rtspServer_) rtspServer_->stop();
        if (live_) live_->stop();
        rtspServer_.reset();
        rtspApi_.reset();
        live_.reset();
        ApiFixture::TearDown();
    }

    void startRtsp(QNLib::RtspServer::LiveSessionLimits sessionLimits = {}) {
        rtspApi_ = std::make_shared<QNLib::RtspServer::RtspRecorderApi>(
            [api = api_](QNLib::HttpServer::Request& request,
                         std::function<void(QNLib::HttpServer::Request&, bool)> done) {
                api->checkCredentials(request, std::move(done));
            });
        live_ = std::make_shared<QNLib::RtspServer::UriHandlerLive>(loop_, recorder_.get(), sessionLimits);
        live_->start();
        rtspApi_->addUriHandler(QNLib::RtspServer::UriHandlerLive::kPrefix, live_);
        rtspServer_ = std::make_shared<QNLib::HttpServer::Server>(
            loop_, 0, rtspApi_.get(), std::make_shared<QNLib::RtspServer::ConnectionFactory>(limits_),
            rtspPort_, limits_);
        rtspServer_->start();
    }

    // Waits until the camera's graph has H.264 (or, for JPEG, any) video.
    void waitForVideo(int id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (curl("-u x:TOKEN", "/qnnvr/status/camera/" + std::to_string(id))
                   .body.find("\"videoState\": \"0\"") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no video from camera " << id;
            runFor(*loop_, std::chrono::seconds(1));
        }
    }

    std::string rtspUrl(const std::string& auth, int id) const {
        return "rtsp://" + auth + "@127.0.0.1:" + std::to_string(rtspPort_) + "/qnnvr/live/" +
               std::to_string(id);
    }

    // The command's output, the loop running until it ends.
    std::string run(const std::string& command, std::chrono::seconds timeout = std::chrono::seconds(180)) {
        auto output = std::async(std::launch::async, [command] { return commandOutput(command); });
        EXPECT_TRUE(runUntil(
            *loop_, [&] { return output.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            timeout, command));
        return output.get();
    }

    std::shared_ptr<QNLib::RtspServer::RtspRecorderApi> rtspApi_;
    std::shared_ptr<QNLib::RtspServer::UriHandlerLive> live_;
    std::shared_ptr<QNLib::HttpServer::Server> rtspServer_;
    int rtspPort_ = 0;
};

}  // namespace QNTest
