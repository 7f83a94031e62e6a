// The camera simulator's HTTP side as programs we did not write see it: ffprobe reads its
// multipart stream as MJPEG and its single picture as one JPEG of the same size, and ffmpeg's
// decoded pictures show the motion control at work.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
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

}  // namespace
