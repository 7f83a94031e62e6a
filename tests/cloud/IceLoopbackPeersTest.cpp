// The viewer and the recorder as programs on one machine, speaking over ICE on the loopback
// interface with coturn as their STUN server: the recorder's whole API as the viewer reaches it,
// checked against the same resources over HTTPS (curl), ffmpeg decoding the live video, and the
// API's access rules holding over ICE as over HTTPS.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/cloud/CloudTestSupport.h"
#include "tests/cloud/IcePeers.h"

namespace {

using namespace std::chrono_literals;
using QNCloudTest::resultField;

// One recorder and one viewer for the suite: starting them takes most of its time.
class IceLoopbackPeers : public testing::Test {
protected:
    static void SetUpTestSuite() {
        skip_ = new std::string(QNCloudTest::Coturn::missingReason());
        if (!skip_->empty()) return;
        stun_ = new QNCloudTest::Coturn;
        dir_ = new QNTest::TempDir;
        QNCloudTest::IcePlaces places;
        places.stun = "127.0.0.1:" + std::to_string(stun_->port());
        peers_ = new QNCloudTest::IcePeers(places, dir_->path());
    }
    static void TearDownTestSuite() {
        delete peers_;
        delete stun_;
        delete dir_;
        delete skip_;
        peers_ = nullptr;
        stun_ = nullptr;
        dir_ = nullptr;
        skip_ = nullptr;
    }
    void SetUp() override {
        if (!skip_->empty()) GTEST_SKIP() << *skip_;
        ASSERT_TRUE(stun_->ready()) << stun_->log();
        if (!connected_) {
            ASSERT_NO_FATAL_FAILURE(peers_->prepareRecorder());
            ASSERT_TRUE(peers_->connect(30s)) << peers_->viewer()->output() << peers_->viewer()->log();
            connected_ = true;
        }
    }

    static inline std::string* skip_ = nullptr;
    static inline QNCloudTest::Coturn* stun_ = nullptr;
    static inline QNTest::TempDir* dir_ = nullptr;
    static inline QNCloudTest::IcePeers* peers_ = nullptr;
    static inline bool connected_ = false;
};

TEST_F(IceLoopbackPeers, ViewerReachesTheApiOverIce) {
    QNCloudTest::checkIceRequests(*peers_, dir_->path());
}

// Requests tagged as coming over ICE pass no access check unasked: the token or a user, as over
// HTTPS. Wrong passwords past the first few are answered late (the failed-check account keys on
// the ICE peer's address): the exchanges outlast the wait, as the recorder keeps confirming the
// request, and the right password still passes.
TEST_F(IceLoopbackPeers, AdmissionOverIce) {
    QNCloudTest::checkAdmission(*peers_);
    const std::string status = "/qnnvr/status/camera/" + std::to_string(peers_->cameraId());
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i)
        names.push_back(peers_->startRequest(status, "admin:wrong-" + std::to_string(i)));
    for (const auto& name : names) {
        const std::string result = peers_->result(name, 30s);
        EXPECT_EQ(resultField(result, "status"), "401") << result;
    }
    const std::string passes = peers_->request(status, "admin:admin-Pass-9", 30s);
    EXPECT_EQ(resultField(passes, "status"), "200") << passes;

    const auto [viewer, recorder] = peers_->finish();
    EXPECT_EQ(viewer, 0) << peers_->viewer()->log();
    EXPECT_EQ(recorder, 0) << peers_->recorder()->log();
}

}  // namespace
