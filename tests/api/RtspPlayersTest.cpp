// Real RTSP players on the recorder's live stream of the camera simulator's H.264 mounts, over
// TCP and UDP, signed in as a read-only user allowed the camera: ffprobe sees the stream, ffmpeg
// saves 10 s with -c copy that hold the mount's pictures from a key frame on and decode without
// an error, and GStreamer's rtspsrc decodes 250 pictures and exits 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/api/RtspTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"

namespace {

struct PlayerCase {
    const char* mount;
    const char* size;  // ffprobe's "width,height"
    const char* transport;
};

std::string caseName(const testing::TestParamInfo<PlayerCase>& info) {
    std::string name = std::string(info.param.mount + 1) + "_" + info.param.transport;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class RtspPlayersTest : public QNTest::RtspFixture, public testing::WithParamInterface<PlayerCase> {};

TEST_P(RtspPlayersTest, PlayersPlayTheCamera) {
    const PlayerCase& c = GetParam();
    QNTest::SimulatorProcess& sim = QNTest::sharedSimulator({});
    ASSERT_GT(sim.port(), 0);
    const int id = addRtspCamera("Door", sim.port(), c.mount);
    addUser("viewer", "Viewer-Pass-1", 1, {id});
    startApi();
    startRtsp();
    waitForVideo(id);
    const std::string url = rtspUrl("viewer:Viewer-Pass-1", id);
    const std::string transport = c.transport;
    QNTest::TempDir dir;

    EXPECT_EQ(
        run("timeout 60 ffprobe -v error -rtsp_transport " + transport +
            " -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 '" + url + "'"),
        std::string("h264,") + c.size);

    const std::string file = (dir.path() / "copy.mkv").string();
    const std::string saved = run("timeout 90 ffmpeg -nostdin -v error -rtsp_transport " + transport +
                                  " -i '" + url + "' -t 10 -c copy -y " + file + " 2>&1; echo rc=$?");
    EXPECT_NE(saved.find("rc=0"), std::string::npos) << saved;
    // The mounts send 25 pictures a second.
    const int packets =
        std::atoi(QNTest::commandOutput("ffprobe -v error -count_packets -select_streams v -show_entries "
                                        "stream=nb_read_packets -of csv=p=0 " +
                                        file)
                      .c_str());
    EXPECT_GE(packets, 250 * 95 / 100) << saved;
    const std::string firstFlags = QNTest::commandOutput(
        "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + file + " | head -1");
    EXPECT_EQ(firstFlags.rfind("K", 0), 0u) << firstFlags;
    EXPECT_EQ(QNTest::commandOutput("ffmpeg -nostdin -v error -i " + file + " -f null - 2>&1"), "");

    const std::string gst =
        run("timeout 120 gst-launch-1.0 -e rtspsrc location='" + url.substr(0, 7) +
            url.substr(url.find('@') + 1) + "' user-id=viewer user-pw=Viewer-Pass-1 protocols=" + transport +
            " ! rtph264depay ! h264parse ! avdec_h264 ! fakesink num-buffers=250 > " +
            (dir.path() / "gst.log").string() + " 2>&1; echo rc=$?");
    EXPECT_EQ(gst, "rc=0") << QNTest::commandOutput("tail -20 " + (dir.path() / "gst.log").string());
    // Every session ended with its player.
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return live_->sessionCount() == 0; }, std::chrono::seconds(30), "sessions ended"));
}

INSTANTIATE_TEST_SUITE_P(Mounts, RtspPlayersTest,
                         testing::Values(PlayerCase{"/h264-720p", "1280,720", "tcp"},
                                         PlayerCase{"/h264-720p", "1280,720", "udp"},
                                         PlayerCase{"/h264-1080p", "1920,1080", "tcp"},
                                         PlayerCase{"/h264-1080p", "1920,1080", "udp"},
                                         PlayerCase{"/h264-slices4", "854,480", "tcp"},
                                         PlayerCase{"/h264-slices4", "854,480", "udp"}),
                         caseName);

}  // namespace
