// The camera simulator's H.264 and MJPEG cameras streamed live through the API to real readers:
// curl -N piped into the stream reader (tests/media/live_parts.py), a reader at 4 KB/s through a
// small receive buffer and one that never reads, with ffprobe reading what was recorded
// meanwhile; rebuilds of the graph and picture size changes end the stream; motion areas over the
// moving and the still half of a picture; rights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/RTSP/MjpegIpCamera.h"
#include "QNLib/HttpServer/CRUD/LiveVideoCRUD.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
namespace pt = boost::property_tree;
using QNLib::HttpServer::CRUD::LiveVideoCRUD;

// What the reader printed about one stream.
struct Stream {
    int head = 0;
    bool ended = false;
    std::map<std::string, std::string> header;
    std::vector<std::string> kinds;         // of every part, the stream header included
    std::vector<int64_t> sequences;         // of the H.264 parts
    std::map<int64_t, int> bytesOf;         // H.264 part bytes by sequence
    std::vector<std::string> pictureTimes;  // of the H.264 parts of pictures (slices)
    std::vector<std::string> jpegTimes;     // of the JPEG parts
    std::vector<int> jpegBytes;
    int maxBytes = 0;
};

Stream parse(const std::string& json) {
    Stream s;
    std::istringstream in(json);
    pt::ptree tree;
    try {
        pt::read_json(in, tree);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "reader output: " << json;
        return s;
    }
    s.head = tree.get<int>("head");
    s.ended = tree.get<bool>("ended");
    for (const auto& [key, value] : tree.get_child("header")) s.header[key] = value.data();
    for (const auto& [key, part] : tree.get_child("parts")) {
        s.kinds.push_back(part.get<std::string>("kind"));
        s.maxBytes = std::max(s.maxBytes, part.get<int>("bytes", 0));
        if (s.kinds.back() == "jpeg") {
            s.jpegTimes.push_back(part.get<std::string>("time"));
            s.jpegBytes.push_back(part.get<int>("bytes"));
        }
        if (s.kinds.back() != "h264") continue;
        const int nal = part.get<int>("nal", -1);
        if (nal == 1 || nal == 5) s.pictureTimes.push_back(part.get<std::string>("time"));
        s.sequences.push_back(part.get<int64_t>("sequence"));
        s.bytesOf[s.sequences.back()] = part.get<int>("bytes");
    }
    return s;
}

testing::AssertionResult consecutive(const Stream& s) {
    for (size_t i = 1; i < s.sequences.size(); ++i)
        if (s.sequences[i] != s.sequences[i - 1] + 1)
            return testing::AssertionFailure()
                   << "gap after " << s.sequences[i - 1] << ": " << s.sequences[i];
    return testing::AssertionSuccess();
}

class LiveVideoApiTest : public QNTest::ApiFixture {
protected:
    void startCamera(const std::string& mount = "/h264-640") {
        ASSERT_TRUE(sim_.start());
        id_ = addRtspCamera("Yard", sim_.port(), mount);
        startApiWithVideo();
    }
    // A Generic | MJPEG camera on the simulator's multipart stream, the simulator started with
    // options beside its HTTP side; extra sets further camera parameters.
    void startMjpegCamera(const std::vector<std::string>& options,
                          const std::function<void(QNLib::Container&)>& extra = {}) {
        std::vector<std::string> all{"--http-port", "0"};
        all.insert(all.end(), options.begin(), options.end());
        ASSERT_TRUE(sim_.start(all));
        QNLib::AutoContainer camera = QNLib::Container::create();
        camera->setParam(QNLib::DeviceType, QNLib::MjpegIpCamera::kTypeId);
        camera->setParam(QNLib::Name, "Porch");
        camera->setParam(QNLib::Address, "127.0.0.1");
        camera->setParam(QNLib::StreamUri, simHttp("/video.mjpg"));
        if (extra) extra(*camera);
        std::string message;
        ASSERT_EQ(recorder_->addCamera(camera.get(), message), 0) << message;
        id_ = camera->getParamInt(QNLib::Id, false);
        startApiWithVideo();
    }
    std::string simHttp(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(sim_.httpPort()) + path;
    }
    // The API started, and the camera's video state "0" (streaming).
    void startApiWithVideo() {
        startApi();
        const auto deadline = std::chrono::steady_clock::now() + 150s;
        while (curl("-u x:TOKEN", "/qnnvr/status/camera/" + std::to_string(id_))
                   .body.find("\"videoState\": \"0\"") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no video";
            QNTest::runFor(*loop_, 1s);
        }
    }
    std::string livePath(const std::string& query = "") const {
        return "/qnnvr/video/live/video/" + std::to_string(id_) + query;
    }
    // curl -N -i (the stream head is the reply's head) into the reader, started now; its output once it ends.
    std::future<std::string> read(const std::string& readerArgs, const std::string& query = "") {
        const std::string command = "curl -s -i -N --max-time 120 -u x:" + token() + " '" + base("http") +
                                    livePath(query) + "' | /usr/bin/python3 " + reader() + " " + readerArgs;
        return std::async(std::launch::async, [command] { return QNTest::commandOutput(command); });
    }
    std::string reader() const { return (QNTest::sourceDir() / "tests/media/live_parts.py").string(); }
    Stream wait(std::future<std::string>& output) {
        EXPECT_TRUE(QNTest::runUntil(
            *loop_, [&] { return output.wait_for(0s) == std::future_status::ready; }, 180s, "reader"));
        return parse(output.get());
    }
    // Ten readers at once, each writing what it read to dir_/<name><i> with the reader's option
    // out, and an eleventh asking for sound; what each read, in that order.
    std::vector<Stream> readTogether(const std::string& args, const std::string& out,
                                     const std::string& name) {
        std::vector<std::future<std::string>> outputs;
        for (int i = 0; i < 10; ++i)
            outputs.push_back(
                read(args + " " + out + " " + (dir_.path() / (name + std::to_string(i))).string()));
        outputs.push_back(read(args, "?audio=1"));
        std::vector<Stream> streams;
        for (auto& output : outputs) streams.push_back(wait(output));
        return streams;
    }
    // "WIDTHxHEIGHT" of the camera's live image with the query, as ffprobe reads it.
    std::string liveImageSize(const std::string& query) {
        const std::string file = (dir_.path() / "live.jpg").string();
        curlOutput("curl -s -u x:TOKEN -o " + file + " 'BASE/qnnvr/video/live/image/" + std::to_string(id_) +
                   query + "'");
        return QNTest::commandOutput("ffprobe -v error -show_entries stream=width,height -of csv=s=x:p=0 " +
                                     file);
    }
    // The route's handler replaced by one the test can look into.
    std::shared_ptr<LiveVideoCRUD> ownLiveRoute(QNLib::HttpServer::Streamers::LiveStreamSettings settings) {
        auto crud = std::make_shared<LiveVideoCRUD>(recorder_.get(), settings);
        api_->addCrud("/qnnvr/video/live/video", crud);
        return crud;
    }
    void waitForStreamers(const LiveVideoCRUD& crud, size_t count) {
        ASSERT_TRUE(QNTest::runUntil(
            *loop_, [&] { return crud.streamers().size() >= count; }, 60s, "streamers"));
    }

    // The recording files in the storage folder, in name order.
    std::vector<std::string> recordedSegments() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(storageFolder()))
            if (entry.path().extension() == ".mov") out.push_back(entry.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The presentation times of a file's video packets as ffprobe reads them, in order.
    static std::vector<double> pictureTimes(const std::string& file) {
        std::istringstream lines(QNTest::commandOutput(
            "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + file));
        std::vector<double> times;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) times.push_back(std::atof(line.c_str()));
        std::sort(times.begin(), times.end());
        return times;
    }
    // Seconds since midnight of "HH:MM:SS.mmm..." (or "HH_MM_SS_NNNNNNNNN").
    static double secondOfDay(const std::string& text) {
        return std::atoi(text.substr(0, 2).c_str()) * 3600.0 + std::atoi(text.substr(3, 2).c_str()) * 60.0 +
               std::atoi(text.substr(6, 2).c_str()) + std::atof(("0." + text.substr(9)).c_str());
    }
    // The UTC day ("YYYY-MM-DD") and second of day a segment starts at, from its path
    // ".../day__YYYYMMDD/time__HH_MM_SS_NNNNNNNNN.mov".
    static std::pair<std::string, double> segmentStart(const std::string& path) {
        const std::filesystem::path file(path);
        const std::string day = file.parent_path().filename().string().substr(5);
        const std::string time = file.stem().string().substr(6);
        return {day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2), secondOfDay(time)};
    }
    size_t eventsOf(int type) const {
        return static_cast<size_t>(std::atoi(
            QNTest::commandOutput("sqlite3 " + databasePath() +
                                  " 'select count(*) from EVENTS where TYPE=" + std::to_string(type) + "'")
                .c_str()));
    }

    QNTest::SimulatorProcess sim_;
    int id_ = 0;
    QNTest::TempDir dir_;
};

// The parts of a JPEG stream, one list of times against another: from the first time they share
// on, the same pictures (times and sizes) in the same order.
testing::AssertionResult samePictures(const Stream& a, const Stream& b) {
    for (int swap = 0; swap < 2; ++swap) {
        const Stream& x = swap ? b : a;
        const Stream& y = swap ? a : b;
        if (y.jpegTimes.empty()) break;
        const auto at = std::find(x.jpegTimes.begin(), x.jpegTimes.end(), y.jpegTimes.front());
        if (at == x.jpegTimes.end()) continue;
        const size_t offset = static_cast<size_t>(at - x.jpegTimes.begin());
        size_t shared = 0;
        for (size_t j = 0; offset + j < x.jpegTimes.size() && j < y.jpegTimes.size(); ++j, ++shared)
            if (x.jpegTimes[offset + j] != y.jpegTimes[j] || x.jpegBytes[offset + j] != y.jpegBytes[j])
                return testing::AssertionFailure() << "part " << j << " differs: " << x.jpegTimes[offset + j]
                                                   << " and " << y.jpegTimes[j];
        if (shared < 10) return testing::AssertionFailure() << "only " << shared << " pictures shared";
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no picture in common";
}

// Ten readers at once get the head, the stream header with the camera's parameter sets and the
// same numbered H.264 units without gaps; one asking for sound gets it after its first video
// part. The units joined with start codes decode.
TEST_F(LiveVideoApiTest, ReadersGetTheSameDecodableStream) {
    startCamera();
    const std::vector<Stream> streams = readTogether("--parts 100", "--h264-out", "r");
    for (size_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        EXPECT_EQ(s.head, 162) << i;
        EXPECT_FALSE(s.ended) << i;
        ASSERT_FALSE(s.kinds.empty()) << i;
        EXPECT_EQ(s.kinds[0], "header") << i;
        EXPECT_EQ(s.header.at("X-MediaType"), "H264");
        EXPECT_EQ(s.header.at("X-Width"), "640");
        EXPECT_EQ(s.header.at("X-SPS"), streams[0].header.at("X-SPS"));
        EXPECT_EQ(s.header.at("X-PPS"), streams[0].header.at("X-PPS"));
        EXPECT_EQ(s.header.at("X-Profile"), "ZAAe");  // the SDP's profile-level-id 64001e
        EXPECT_TRUE(consecutive(s)) << i;
        for (const auto& [sequence, bytes] : s.bytesOf)
            if (streams[0].bytesOf.count(sequence))
                EXPECT_EQ(bytes, streams[0].bytesOf.at(sequence)) << sequence;
        const bool audio = std::count(s.kinds.begin(), s.kinds.end(), "audio") > 0;
        EXPECT_EQ(audio, i == 10) << i;
        if (audio) EXPECT_EQ(s.kinds[1], "h264");
    }
    const std::string file = (dir_.path() / "r0").string();
    EXPECT_EQ(
        QNTest::commandOutput("ffmpeg -nostdin -v quiet -f h264 -i " + file + " -f null - && echo decoded"),
        "decoded");
    const std::string frames = QNTest::commandOutput(
        "ffprobe -v quiet -count_frames -show_entries stream=width,nb_read_frames -of csv=p=0 -f h264 " +
        file);
    EXPECT_EQ(frames.rfind("640,", 0), 0u) << frames;
    EXPECT_GT(std::atoi(frames.c_str() + 4), 10) << frames;
}

// Beside a normal reader, one at 4 KB/s through a 4 KB receive buffer and one that never reads:
// the normal one has no gap, neither connection ever holds more than the bound and one sample,
// and the silent one is closed by the no-progress rule.
TEST_F(LiveVideoApiTest, SlowAndSilentReadersCostTheNormalOneNothing) {
    limits_.writeTimeout = 3s;
    // 4 Mbit/s: the silent connection's kernel buffers fill within seconds.
    startCamera("/h264-1080p30");
    constexpr size_t kBound = 256 * 1024;
    auto crud = ownLiveRoute({kBound});
    auto normal = read("--parts 400");
    waitForStreamers(*crud, 1);
    const std::string slowCommand =
        "/usr/bin/python3 " + reader() + " --connect 127.0.0.1:" + std::to_string(httpPort_) + " --path " +
        livePath() + " --auth x:" + token() + " --rate 4096 --rcvbuf 4096 --parts 1000000 --seconds 25";
    auto slow = std::async(std::launch::async, [slowCommand] { return QNTest::commandOutput(slowCommand); });
    waitForStreamers(*crud, 2);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket silent(io);
    silent.open(boost::asio::ip::tcp::v4());
    silent.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    silent.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(httpPort_)});
    const std::string request = "GET " + livePath() + " HTTP/1.1\r\nAuthorization: Basic " +
                                QNTest::commandOutput("printf x:" + token() + " | base64 -w0") + "\r\n\r\n";
    boost::asio::write(silent, boost::asio::buffer(request));
    waitForStreamers(*crud, 3);
    const auto streamers = crud->streamers();
    ASSERT_EQ(streamers.size(), 3u);
    const Stream normalStream = wait(normal);
    EXPECT_FALSE(normalStream.ended);
    EXPECT_TRUE(consecutive(normalStream));
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return slow.wait_for(0s) == std::future_status::ready; }, 120s, "slow reader"));
    const Stream slowStream = parse(slow.get());
    EXPECT_GT(slowStream.kinds.size(), 1u);
    // The silent connection: its kernel buffers fill, then nothing moves for the write time-out.
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return streamers[2]->isClosed(); }, 180s, "silent closed"));
    const size_t oneSample = static_cast<size_t>(normalStream.maxBytes) + 1024;
    for (size_t i = 1; i < 3; ++i) {
        // Both got to the bound: their queues were held there, not below it by luck.
        EXPECT_GT(streamers[i]->peakQueueBytes(), kBound / 2) << i;
        EXPECT_LE(streamers[i]->peakQueueBytes(), kBound + oneSample) << i;
    }
    // What was recorded meanwhile has every picture the normal reader got: the segments, closed
    // by the recorder's stop, hold a picture at each of its pictures' times (the segment's start,
    // named in its path, plus the packet's time, as ffprobe reads it), and decode.
    stopApi();
    stopRecorder();
    const std::vector<std::string> segments = recordedSegments();
    ASSERT_FALSE(segments.empty());
    double seconds = 0;
    size_t found = 0;
    for (const std::string& segment : segments) {
        SCOPED_TRACE(segment);
        const std::vector<double> times = pictureTimes(segment);
        ASSERT_GT(times.size(), 1u);
        seconds += times.back() - times.front();
        const auto [day, start] = segmentStart(segment);
        for (const std::string& text : normalStream.pictureTimes) {
            if (text.substr(0, 10) != day) continue;
            const double t = secondOfDay(text.substr(11));
            if (t < start + times.front() - 0.002 || t > start + times.back() + 0.002) continue;
            const bool recorded = std::any_of(times.begin(), times.end(),
                                              [&](double pts) { return std::fabs(start + pts - t) < 0.002; });
            EXPECT_TRUE(recorded) << "the picture of " << text << " is missing";
            found += recorded;
        }
        // Pictures stamped within a millisecond of each other on a loaded machine make the null
        // muxer complain of equal times; decoding errors are what counts.
        EXPECT_EQ(QNTest::commandOutput("ffmpeg -nostdin -v error -i " + segment +
                                        " -f null - 2>&1 | grep -v 'non monotonically increasing dts' | "
                                        "grep -v 'Last message repeated'"),
                  "");
    }
    EXPECT_GT(found, 100u);
    // The slow and silent readers were served throughout.
    EXPECT_GT(seconds, 20.0);
}

// The simulator's MJPEG camera to ten readers at once: the head, then JPEG parts only (no stream
// header; no sound, also when asked for), each picture stamped with its time, the same pictures
// in the same order for every reader; the parts back to back are an MJPEG stream that ffmpeg
// decodes.
TEST_F(LiveVideoApiTest, MjpegCameraStreamsTheSamePicturesToEveryReader) {
    startMjpegCamera({});
    const std::vector<Stream> streams = readTogether("--parts 40", "--mjpeg-out", "m");
    for (size_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.head, 162);
        EXPECT_FALSE(s.ended);
        EXPECT_EQ(std::count(s.kinds.begin(), s.kinds.end(), "jpeg"), 40);
        EXPECT_EQ(s.kinds.size(), 40u);
        for (size_t j = 1; j < s.jpegTimes.size(); ++j) EXPECT_LT(s.jpegTimes[j - 1], s.jpegTimes[j]);
        ASSERT_FALSE(s.jpegTimes.empty());
        EXPECT_EQ(s.jpegTimes[0].size(), 24u) << s.jpegTimes[0];  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
        EXPECT_TRUE(samePictures(streams[0], s));
    }
    const std::string file = (dir_.path() / "m0").string();
    EXPECT_EQ(QNTest::commandOutput("ffmpeg -nostdin -v error -f mjpeg -i " + file + " -f null - 2>&1"), "");
    EXPECT_EQ(QNTest::commandOutput("ffprobe -v error -count_frames -show_entries "
                                    "stream=codec_name,width,height,nb_read_frames -of csv=p=0 -f mjpeg " +
                                    file),
              "mjpeg,640,480,40");
}

// The MJPEG camera's picture size changes while a stream is open: "live mediatype changed" is
// logged and the stream ends; a new one has the new size.
TEST_F(LiveVideoApiTest, MjpegSizeChangeEndsTheStream) {
    QNTest::LogCapture log;
    startMjpegCamera({});
    auto crud = ownLiveRoute({});
    auto open = read("--parts 1000000");
    waitForStreamers(*crud, 1);
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return crud->streamers().front()->videoSamplesWritten() > 5; }, 60s, "six pictures"));
    ASSERT_FALSE(crud->streamers().front()->isClosed());
    EXPECT_EQ(curlOutput("curl -s --max-time 30 '" + simHttp("/control/size?width=320&height=240") + "'"),
              "320x240");
    const Stream ended = wait(open);
    EXPECT_TRUE(ended.ended);
    EXPECT_GT(ended.jpegTimes.size(), 5u);
    EXPECT_TRUE(log.contains("live mediatype changed"));
    const std::string picture = (dir_.path() / "after.jpg").string();
    auto again = read("--parts 5 --jpeg-out " + picture);
    EXPECT_FALSE(wait(again).ended);
    EXPECT_EQ(
        QNTest::commandOutput("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + picture),
        "320,240");
}

// A camera whose picture moves in its left half only, with the server's motion detection: a motion
// area over the right half sees no motion (no event 3000 in the database) while pictures go by; a
// motion area over the left half, put through the API, gives one.
TEST_F(LiveVideoApiTest, MotionInTheLeftHalfIsSeenOnlyThroughALeftArea) {
    const std::string right =
        R"({"polygons":[{"points":[{"x":0.55,"y":0},{"x":1,"y":0},{"x":1,"y":1},{"x":0.55,"y":1}]}]})";
    const std::string left =
        R"({"polygons":[{"points":[{"x":0,"y":0},{"x":0.45,"y":0},{"x":0.45,"y":1},{"x":0,"y":1}]}]})";
    constexpr int kMotionEvent = 3000;
    // The camera's motion areas (parameter 7000) hold the right half from the start.
    startMjpegCamera({"--motion-area", "left", "--mjpeg-rate", "25"}, [&right](QNLib::Container& camera) {
        camera.setParam(QNLib::ServerMotionDetection, "1");
        camera.setParam(QNLib::ServerMotionDetectionThreshold, "1");
        camera.setParam(static_cast<QNLib::ParamName>(7000), right);
    });
    const std::string path = "/qnnvr/analytics/motion/" + std::to_string(id_);
    EXPECT_EQ(curl("-u x:TOKEN", path).body, right);
    // Ten seconds of pictures, fifty analysed: nothing moves in the area.
    auto watching = read("--parts 250");
    EXPECT_FALSE(wait(watching).ended);
    EXPECT_EQ(eventsOf(kMotionEvent), 0u);
    const auto body = dir_.path() / "left.json";
    std::ofstream(body, std::ios::binary) << left;
    EXPECT_NE(curl("-u x:TOKEN -X PUT --data-binary @" + body.string(), path)
                  .body.find("The Polygons are updated."),
              std::string::npos);
    EXPECT_EQ(curl("-u x:TOKEN", path).body, left);
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return eventsOf(kMotionEvent) > 0; }, 90s, "a motion event"));
}

// A rename and a motion-area change rebuild the graph: the open stream ends each time, and a new
// one streams.
TEST_F(LiveVideoApiTest, RebuildEndsTheOpenStream) {
    startCamera();
    auto crud = ownLiveRoute({});
    const std::function<void()> rebuilds[] = {
        [&] {
            QNLib::AutoContainer rename = QNLib::Container::create();
            rename->setParamInt(QNLib::Id, id_);
            rename->setParam(QNLib::Name, "Gate");
            ASSERT_EQ(recorder_->updateCamera(rename.get()), 0);
        },
        [&] { ASSERT_EQ(recorder_->setMotionPolygons(id_, "[[[0,0],[0.5,0],[0.5,1]]]"), 0); },
    };
    for (const auto& rebuild : rebuilds) {
        auto open = read("--parts 1000000");
        // The new request's sweep drops the stream the last rebuild closed.
        ASSERT_TRUE(QNTest::runUntil(
            *loop_, [&] { return !crud->streamers().empty() && !crud->streamers().back()->isClosed(); }, 60s,
            "an open stream"));
        ASSERT_TRUE(QNTest::runUntil(
            *loop_, [&] { return crud->streamers().back()->videoSamplesWritten() > 1; }, 60s, "media"));
        rebuild();
        const Stream ended = wait(open);
        EXPECT_TRUE(ended.ended);
        EXPECT_GT(ended.kinds.size(), 1u);
    }
    auto again = read("--parts 20");
    const Stream next = wait(again);
    EXPECT_FALSE(next.ended);
    EXPECT_EQ(next.kinds.at(0), "header");
}

// The camera's live picture through curl: unscaled without a size, scaled to a quarter of each
// side, and named after its time with download=1 (curl -D - shows the head).
TEST_F(LiveVideoApiTest, LiveImageThroughCurl) {
    startCamera();
    const std::string path = "/qnnvr/video/live/image/" + std::to_string(id_);
    auto sizeOf = [&](const std::string& query) { return liveImageSize(query); };
    std::string full = sizeOf("");
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (full == "80x60" && std::chrono::steady_clock::now() < deadline) {
        QNTest::runFor(*loop_, 1s);
        full = sizeOf("");
    }
    ASSERT_NE(full, "80x60") << "no picture";
    const int width = std::atoi(full.c_str());
    const int height = std::atoi(full.c_str() + full.find('x') + 1);
    EXPECT_EQ(sizeOf("?w=" + std::to_string(width / 4) + "&h=" + std::to_string(height / 4)),
              std::to_string(width / 4) + "x" + std::to_string(height / 4));
    EXPECT_EQ(sizeOf("?w=65536&h=65536"), full);
    EXPECT_EQ(sizeOf("?w=-1&h=-1"), full);
    const std::string head = curlOutput("curl -s -D - -o /dev/null -u x:TOKEN 'BASE" + path + "?download=1'");
    EXPECT_NE(head.find("Content-Disposition: attachment; filename=20"), std::string::npos) << head;
    EXPECT_NE(head.find("Z.jpg"), std::string::npos) << head;
}

// A 1280x960 MJPEG camera's live picture through curl, sizes read by ffprobe: scaled by the JPEG
// scale rule within a quarter of the picture, unscaled otherwise; once the camera is gone, the
// 80x60 placeholder.
TEST_F(LiveVideoApiTest, LiveImageOfA1280x960CameraAndThePlaceholderOnceItIsGone) {
    startMjpegCamera({"--mjpeg-size", "1280x960"});
    const std::string path = "/qnnvr/video/live/image/" + std::to_string(id_);
    auto sizeOf = [&](const std::string& query) { return liveImageSize(query); };
    const std::pair<const char*, const char*> cases[] = {
        {"", "1280x960"},
        {"?w=320&h=240", "320x240"},
        {"?w=300&h=200", "320x240"},
        {"?w=640&h=480&q=90", "640x480"},
        {"?w=800&h=600", "1280x960"},
        {"?w=-1&h=-1", "1280x960"},
        {"?w=65536&h=65536", "1280x960"},
        {"?w=2147483647&h=2147483647", "1280x960"},
    };
    for (const auto& [query, size] : cases) EXPECT_EQ(sizeOf(query), size) << query;
    // Sizes that are not integers are a conversion error: no picture.
    for (const char* query : {"?w=1e3&h=240", "?w=320&h=abc"})
        EXPECT_NE(curl("-u x:TOKEN", path + query).body.find("\"success\": \"false\""), std::string::npos)
            << query;
    sim_.stop();
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return sizeOf("?w=320&h=240") == "80x60"; }, 60s, "the placeholder"));
}

// A user who may see camera 3 only: the live video of another camera answers "unexpected device
// ID.", its live image 401; a missing camera "unexpected camera".
TEST_F(LiveVideoApiTest, RightsAndMissingCameras) {
    id_ = addRtspCamera("Yard", 9, "/none");
    startApi();
    addUser("viewer", "Viewer-Pass-1", 1, {id_ + 100});
    const QNTest::CurlReply video = curl("-u viewer:Viewer-Pass-1", livePath());
    EXPECT_NE(video.body.find("\"message\": \"unexpected device ID.\""), std::string::npos) << video.body;
    const QNTest::CurlReply image =
        curl("-u viewer:Viewer-Pass-1", "/qnnvr/video/live/image/" + std::to_string(id_));
    EXPECT_EQ(image.status, 401);
    const QNTest::CurlReply missing =
        curl("-u x:TOKEN", "/qnnvr/video/live/video/" + std::to_string(id_ + 50));
    EXPECT_NE(missing.body.find("\"message\": \"unexpected camera\""), std::string::npos) << missing.body;
    const QNTest::CurlReply bad = curl("-u x:TOKEN", livePath("?audio=abc"));
    EXPECT_NE(bad.body.find("\"success\": \"false\""), std::string::npos) << bad.body;
}

}  // namespace
