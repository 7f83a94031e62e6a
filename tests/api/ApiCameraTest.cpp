// The camera simulator's H.264 camera seen through the API: its status once video flows, and its
// recording listed by the recording info once its first segment is closed.
#include <gtest/gtest.h>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/support/LoopDriver.h"

namespace {

using namespace std::chrono_literals;

class ApiCameraTest : public QNTest::ApiFixture {
protected:
    // Asks path with the token about once a second until its body contains part.
    testing::AssertionResult waitForBody(const std::string& path, const std::string& part) {
        const auto deadline = std::chrono::steady_clock::now() + 150s;
        std::string last;
        while (std::chrono::steady_clock::now() < deadline) {
            last = curl("-u x:TOKEN", path).body;
            if (last.find(part) != std::string::npos) return testing::AssertionSuccess();
            QNTest::runFor(*loop_, 1s);
        }
        return testing::AssertionFailure() << path << " never gave " << part << "; last: " << last;
    }
};

TEST_F(ApiCameraTest, SimulatorCameraStatusAndRecordedSegment) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    const uint64_t before = QNLib::nowFiletime();
    const int id = addRtspCamera("Yard", sim.port(), "/h264-640");
    startApi();
    const std::string status = "/qnnvr/status/camera/" + std::to_string(id);
    ASSERT_TRUE(waitForBody(status, "\"videoState\": \"0\""));
    const std::string body = curl("-u x:TOKEN", status).body;
    EXPECT_NE(body.find("\"codec\": \"H.264\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"resolution\": \"640x480\""), std::string::npos) << body;

    // A rename rebuilds the graph, which closes the first segment.
    QNLib::AutoContainer rename = QNLib::Container::create();
    rename->setParamInt(QNLib::Id, id);
    rename->setParam(QNLib::Name, "Gate");
    ASSERT_EQ(recorder_->updateCamera(rename.get()), 0);
    const std::string start = QNLib::Util::ticksTo3339Z(before - 60 * QNLib::kTicksPerSecond);
    const std::string info =
        "/qnnvr/video/rec/info/" + std::to_string(id) + "?start=" + start + "&duration=3600";
    ASSERT_TRUE(waitForBody(info, "\t\t\t\"start\": \"20"));
    const std::string listed = curl("-u x:TOKEN", info).body;
    EXPECT_EQ(listed.rfind("{\n\t\"ver\": \"1\",\n\t\"segments\":\r\n\t[\r\n\t\t{\r\n\t\t\t\"start\": \"", 0),
              0u)
        << listed;
    EXPECT_NE(listed.find("\",\r\n\t\t\t\"end\": \"20"), std::string::npos) << listed;
    const QNTest::CurlReply oldest =
        curl("-u x:TOKEN", "/qnnvr/video/rec/info/" + std::to_string(id) + "?oldest=1");
    EXPECT_EQ(oldest.body.rfind("{\"start\":\"20", 0), 0u) << oldest.body;
}

}  // namespace
