// A started recorder's notifications against real peers: the test CA and a client certificate
// for the push gateway, a subscribed administrator, the simulator's motion camera, and at the end
// a check that no line the logger wrote holds one of the test's secrets.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QNLib/Server/APNS/ManagerAPNS.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/recorder/RecorderGraphFixture.h"
#include "tests/support/LoopDriver.h"
#include "tests/util/LogCapture.h"

namespace QNTest {

class NotifyRecorderFixture : public RecorderGraphFixture {
protected:
    // secrets: the passwords no log line may hold.
    explicit NotifyRecorderFixture(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}

    void SetUp() override {
        RecorderGraphFixture::SetUp();
        std::filesystem::create_directories(dir_.path() / "certs");
        cert_ = makeCertificate(dir_.path() / "certs", true);
        clientPem_ = dir_.path() / "certs" / "client.pem";
        std::ofstream(clientPem_) << readText(cert_.cert) << readText(cert_.key);
    }
    void TearDown() override {
        RecorderGraphFixture::TearDown();
        for (const auto& line : log_.lines())
            for (const std::string& secret : secrets_)
                EXPECT_THAT(line, testing::Not(testing::HasSubstr(secret)));
    }

    testing::AssertionResult runUntil(const std::function<bool()>& done, const std::string& what) {
        return QNTest::runUntil(*loop_, done, std::chrono::seconds(180), what);
    }

    // An administrator whose device token is token.
    void subscribeOwner(const std::string& token) {
        QNLib::AutoContainer user = QNLib::Container::create();
        user->setParam(QNLib::Name, "owner");
        user->setParam(QNLib::Password, "Own-3Gx6");
        user->setParamInt(QNLib::Role, 0);
        ASSERT_EQ(recorder_->addUser(user.get()), 0);
        ASSERT_TRUE(recorder_->getApnsManager());
        ASSERT_EQ(recorder_->getApnsManager()->setDeviceToken(user->getParamInt(QNLib::Id, false), token), 0);
    }

    // motionCamera(name, sim) added; its Id once its video runs, 0 on failure.
    int addMotionCamera(const std::string& name, const SimulatorProcess& sim) {
        QNLib::AutoContainer given = motionCamera(name, sim);
        std::string message;
        EXPECT_EQ(recorder_->addCamera(given.get(), message), 0) << message;
        const int id = given->getParamInt(QNLib::Id, false);
        const bool running = runUntil(
            [&] {
                QNLib::Recorder::CameraStatus status;
                return recorder_->getCameraStatus(id, status) == 0 &&
                       status.videoState == QNLib::Recorder::CameraState::Done;
            },
            "video from the simulator");
        EXPECT_TRUE(running);
        return running ? id : 0;
    }

    LogCapture log_;
    TestCertificate cert_;
    std::filesystem::path clientPem_;

private:
    std::vector<std::string> secrets_;
};

}  // namespace QNTest
