// The camera simulator's HTTP side as programs we did not write see it: ffprobe reads its
// multipart stream as MJPEG and its single picture as one JPEG of the same size, and ffmpeg's
// decoded pictures show the motion control at work. Then its shaping options: the picture size,
// rate and bit rate of the H.264 mount and of the HTTP picture, motion in the left half only and
// the HTTP picture's size switch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/RtspStreamTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

class CameraSimulatorHttpTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start());
        ASSERT_NE(sim_.httpPort(), 0);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(sim_.httpPort()) + path;
    }
    // ffprobe's "key=value" lines for the entries asked.
    std::string probe(const std::string& path, const std::string& entries, const std::string& options = "") {
        return QNTest::commandOutput("timeout 30 ffprobe -v error " + options + " -show_entries " + entries +
                                     " -of default=nw=1 '" + url(path) + "' 2>&1");
    }
    // The MD5 of each of the next count pictures of the multipart stream, as ffmpeg decodes them.
    std::vector<std::string> streamPictures(int count) {
        std::istringstream lines(QNTest::commandOutput("timeout 30 ffmpeg -v error -i '" +
                                                       url("/video.mjpg") + "' -frames:v " +
                                                       std::to_string(count) + " -f framemd5 - 2>&1"));
        std::vector<std::string> out;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(' ') + 1));
        return out;
    }
    // The MD5 of the single picture's decoded pixels.
    std::string picture() {
        return QNTest::commandOutput("timeout 30 ffmpeg -v error -i '" + url("/image.jpg") +
                                     "' -f md5 - 2>&1");
    }
    void setMoving(bool moving) {
        ASSERT_EQ(QNTest::commandOutput("/usr/bin/python3 -c \"import urllib.request; print(urllib.request."
                                        "urlopen('" +
                                        url(std::string("/control/motion?moving=") + (moving ? "1" : "0")) +
                                        "', timeout=10).read().decode())\""),
                  moving ? "moving" : "still");
    }

    QNTest::SimulatorProcess sim_{{"--http-port", "0", "--still"}};
};

TEST_F(CameraSimulatorHttpTest, MultipartIsMjpegAndTheImageOneJpegOfItsSize) {
    EXPECT_EQ(probe("/video.mjpg", "format=format_name:stream=codec_name,width,height"),
              "codec_name=mjpeg\nwidth=640\nheight=480\nformat_name=mpjpeg");
    EXPECT_EQ(streamPictures(5).size(), 5u);
    EXPECT_EQ(probe("/image.jpg", "stream=codec_name,width,height,nb_read_frames", "-count_frames"),
              "codec_name=mjpeg\nwidth=640\nheight=480\nnb_read_frames=1");
}

// Still: every picture the same, in the stream and between two single pictures with newer ones
// made in between. Moving: consecutive pictures differ, and a later single picture differs from
// an earlier one. Still again: the same once more.
TEST_F(CameraSimulatorHttpTest, MotionControlMovesAndStopsThePicture) {
    const auto distinct = [](const std::vector<std::string>& v) {
        return std::set<std::string>(v.begin(), v.end()).size();
    };
    for (bool moving : {false, true, false}) {
        SCOPED_TRACE(moving ? "moving" : "still");
        setMoving(moving);
        const std::vector<std::string> pictures = streamPictures(5);
        ASSERT_EQ(pictures.size(), 5u);
        const std::string first = picture();
        ASSERT_EQ(first.rfind("MD5=", 0), 0u) << first;
        if (moving) {
            EXPECT_EQ(distinct(pictures), 5u);
            std::string later;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            do later = picture();
            while (later == first && std::chrono::steady_clock::now() < deadline);
            EXPECT_NE(later, first);
        } else {
            EXPECT_EQ(distinct(pictures), 1u);
            EXPECT_EQ(streamPictures(3).size(), 3u);  // newer pictures have been made meanwhile
            EXPECT_EQ(picture(), first);
            EXPECT_EQ(pictures.front(), first.substr(4));
        }
    }
}

// The distinct decoded pictures among the next count of a stream, each cut to its left or right
// half (the right one without a margin of 8 pixels, where the moving bars' scaled edge may reach).
int distinctHalves(const std::string& input, int count, bool left) {
    const std::string crop = left ? "crop=iw/2-8:ih:0:0" : "crop=iw/2-8:ih:iw/2+8:0";
    std::istringstream lines(QNTest::commandOutput("timeout 60 ffmpeg -v error " + input + " -frames:v " +
                                                   std::to_string(count) + " -vf " + crop +
                                                   " -f framemd5 - 2>&1"));
    std::set<std::string> out;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') out.insert(line.substr(line.rfind(' ') + 1));
    return static_cast<int>(out.size());
}

class CameraSimulatorOptionsTest : public testing::Test {
protected:
    std::string httpUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(sim_.httpPort()) + path;
    }
    std::string get(const std::string& path) {
        return QNTest::commandOutput("curl -s --max-time 30 '" + httpUrl(path) + "'");
    }

    QNTest::SimulatorProcess sim_{{"--http-port", "0", "--motion-area", "left", "--mjpeg-size", "1280x960",
                                   "--mjpeg-rate", "25", "--video-size", "800x600", "--video-rate", "30",
                                   "--video-bitrate", "1000"}};
};

// The H.264 mount has the size, rate and profile asked, CABAC coding and about the bit rate; the
// HTTP picture the size and rate asked.
TEST_F(CameraSimulatorOptionsTest, StreamsHaveTheSizeRateAndBitRateAsked) {
    ASSERT_TRUE(sim_.start());
    const std::string rtsp = "-rtsp_transport tcp -i '" + sim_.url("/h264") + "'";
    EXPECT_EQ(QNTest::commandOutput("timeout 60 ffprobe -v error -rtsp_transport tcp -show_entries "
                                    "stream=codec_name,profile,width,height,r_frame_rate -of csv=p=0 '" +
                                    sim_.url("/h264") + "'"),
              "h264,High,800,600,30/1");
    const std::string headers = QNTest::commandOutput("timeout 60 ffmpeg -v info " + rtsp +
                                                      " -frames:v 1 -c copy -bsf:v trace_headers -f null - "
                                                      "2>&1 | grep -m1 -o 'entropy_coding_mode_flag.*'");
    EXPECT_NE(headers.find("= 1"), std::string::npos) << headers;
    // Ten seconds of the stream copied: the bit rate is x264's target, which the bars' simple
    // pictures need not reach, but never exceed by much.
    const QNTest::TempDir dir;
    const std::string file = (dir.path() / "ten.h264").string();
    ASSERT_TRUE(QNTest::run("timeout 60 ffmpeg -v error " + rtsp + " -t 10 -c copy -f h264 " + file));
    const double bits = 8.0 * static_cast<double>(std::filesystem::file_size(file));
    EXPECT_GT(bits, 0.0);
    EXPECT_LT(bits / 10, 1000e3 * 4 / 3);
    EXPECT_EQ(
        QNTest::commandOutput("timeout 30 ffprobe -v error -show_entries stream=width,height,r_frame_rate "
                              "-of csv=p=0 '" +
                              httpUrl("/video.mjpg") + "'"),
        "1280,960,25/1");
}

// Motion in the left half only: over RTSP and HTTP alike the left halves of consecutive pictures
// differ; the right halves of the HTTP pictures are all the same.
TEST_F(CameraSimulatorOptionsTest, MotionStaysInTheLeftHalf) {
    ASSERT_TRUE(sim_.start());
    const std::string mjpeg = "-i '" + httpUrl("/video.mjpg") + "'";
    EXPECT_EQ(distinctHalves(mjpeg, 5, true), 5);
    EXPECT_EQ(distinctHalves(mjpeg, 5, false), 1);
    EXPECT_GE(distinctHalves("-rtsp_transport tcp -i '" + sim_.url("/h264") + "'", 5, true), 4);
}

// The size switch: an open multipart stream goes on with pictures of the new size, and the single
// picture has it too; a size that is not two even sides is refused.
TEST_F(CameraSimulatorOptionsTest, SizeSwitchChangesTheOpenStream) {
    ASSERT_TRUE(sim_.start());
    const std::string command =
        "timeout 60 ffprobe -v error -read_intervals %+#60 -show_entries frame=width,height "
        "-of csv=p=0 '" +
        httpUrl("/video.mjpg") + "'";
    auto sizes = std::async(std::launch::async, [command] { return QNTest::commandOutput(command); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (sim_.httpRequests("/video.mjpg") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(get("/control/size?width=320&height=240"), "320x240");
    std::istringstream lines(sizes.get());
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);)
        if (seen.empty() || seen.back() != line) seen.push_back(line);
    EXPECT_EQ(seen, (std::vector<std::string>{"1280,960", "320,240"}));
    const QNTest::TempDir dir;
    ASSERT_TRUE(
        QNTest::run("curl -s -o " + (dir.path() / "one.jpg").string() + " '" + httpUrl("/image.jpg") + "'"));
    EXPECT_EQ(QNTest::commandOutput("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                    (dir.path() / "one.jpg").string()),
              "320,240");
    for (const char* bad : {"width=321&height=240", "width=320", "width=x&height=y", "width=8&height=8"})
        EXPECT_EQ(QNTest::commandOutput("curl -s -o /dev/null -w '%{http_code}' '" +
                                        httpUrl(std::string("/control/size?") + bad) + "'"),
                  "400")
            << bad;
}

}  // namespace
