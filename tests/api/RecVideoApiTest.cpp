// Recorded video through the recorder's HTTP server: segments written by the output stream into
// the recorder's database (camera 1: three short files with a 20 s and a 40 s gap; camera 2, in
// the tests that need it: 30 s of large pictures; camera 3: two files whose parameter sets differ), played to
// curl -N piped into the stream reader (tests/media/live_parts.py), and removed by span, checked with sqlite3
// and the file listing.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <future>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/HttpServer/CRUD/RecVideoPullCRUD.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Storage/RecordingTree.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/storage/SegmentTestFixture.h"
#include "tests/support/LoopDriver.h"

namespace {

using namespace std::chrono_literals;
using namespace QNLib;
namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using HttpServer::RecVideoPullCRUD;

// What the reader printed about one stream.
struct Part {
    std::string kind;
    double time = 0;  // seconds since 2001
    double at = 0;    // seconds since the reader started
    int bytes = 0;
};
struct Stream {
    int head = 0;
    bool ended = false;
    std::map<std::string, std::string> header;
    std::vector<Part> parts;  // the stream header not included
    size_t count(const std::string& kind) const {
        return static_cast<size_t>(
            std::count_if(parts.begin(), parts.end(), [&](const Part& p) { return p.kind == kind; }));
    }
};

Stream parse(const std::string& json) {
    Stream s;
    std::istringstream in(json);
    pt::ptree tree;
    try {
        pt::read_json(in, tree);
    } catch (const std::exception&) {
        ADD_FAILURE() << "reader output: " << json;
        return s;
    }
    s.head = tree.get<int>("head");
    s.ended = tree.get<bool>("ended");
    for (const auto& [key, value] : tree.get_child("header")) s.header[key] = value.data();
    for (const auto& [key, node] : tree.get_child("parts")) {
        Part p;
        p.kind = node.get<std::string>("kind");
        if (p.kind == "header") continue;
        const std::string time = node.get<std::string>("time", "");
        if (!time.empty()) {
            EXPECT_EQ(Util::parse3339(time, p.time), 0) << time;
        }
        p.at = node.get<double>("at", 0);
        p.bytes = node.get<int>("bytes", 0);
        s.parts.push_back(p);
    }
    return s;
}

// One second of 1280 x 720 pictures coded losslessly (about 50 KB a picture), as the units of
// the fixture's streams.
QtTest::H264Stream largeStream(const fs::path& dir) {
    const fs::path file = dir / "large.h264";
    EXPECT_EQ(
        QNTest::commandOutput("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 25 "
                              "-c:v libx264 -bf 0 -g 25 -qp 0 -pix_fmt yuv420p -x264-params aud=1 -f h264 " +
                              file.string() + " 2>&1"),
        "");
    return QtTest::readH264(file, 1280, 720);
}

std::string error(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}

// The newest whole second an hour ago: recent enough for the clean-up's age rule.
const double kBase = std::floor(filetimeToAbsoluteTime(nowFiletime())) - 3600;
constexpr double kStarts[] = {0.0, 24.0, 68.0};  // camera 1's files, 4 s each
constexpr double kLongSeconds = 30;              // camera 2

class RecVideoApiTest : public QNTest::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(addRtspCamera("Camera " + std::to_string(i), QNTest::closedPort(), "/none"), i);
        addUser("viewer", "view-pass", 1, {1});
        fs::create_directories(media_ / "main");
        fs::create_directories(media_ / "other");
        fs::create_directories(media_ / "large");
        main_ = QtTest::makeH264(media_ / "main", 100);
        other_ = QtTest::makeH264(media_ / "other", 100, "ref=1");
        locations_ = std::make_shared<SegmentTest::TestLocations>((media_ / "loc").string());
        context_.loop = loop_;
        context_.locations = locations_;
        context_.writers = std::make_shared<Network::OutputStreams::SegmentWriterPool>();
        context_.ftp = uploads_;
        context_.cloud = uploads_;
        context_.transcoder = transcoder_;
        for (double start : kStarts) write(1, main_, start, 100);
        write(3, main_, 0, 100);
        write(3, other_, 24, 100);
        drain();
        ASSERT_EQ(files(1).size(), 3u);
        ASSERT_EQ(files(3).size(), 2u);
        startApi();
    }
    void TearDown() override {
        open_.reset();
        drain();
        ApiFixture::TearDown();
    }

    // Pictures [0, pictures) of the stream (its GOP repeated), picture k at kBase + start + 0.04 k,
    // an audio block 0.02 s after each; into an open segment when keepOpen.
    void write(int camera, const QtTest::H264Stream& s, double start, int pictures, bool keepOpen = false) {
        auto out = Network::OutputStreams::QuickTimeFileOutputStream::create(
            camera, 0, 0, 0, context_, Network::OutputStreams::SegmentRules());
        std::vector<uint8_t> block(160, 0x7F);
        for (int k = 0; k < pictures; ++k) {
            const double t = kBase + start + 0.04 * k;
            const int picture = k % s.pictures;
            for (size_t u = 0; u < s.units.size(); ++u) {
                if (s.pictureOfUnit[u] != picture) continue;
                AutoVideoSample unit = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
                unit->setTime(t);
                out->addSample(unit, false);
            }
            AutoVideoSample audio = createAudioSample(block.data(), block.size());
            audio->setTime(t + 0.02);
            out->addSample(audio, false);
        }
        if (keepOpen) open_ = std::move(out);
    }
    // Camera 2's 30 s of large pictures.
    void recordLarge() {
        large_ = largeStream(media_ / "large");
        write(2, large_, 0, static_cast<int>(kLongSeconds * 25));
        drain();
    }
    void drain() {
        for (int round = 0; round < 50; ++round) {
            context_.writers->flush();
            loop_->restart();
            if (loop_->poll() == 0) return;
        }
    }
    std::vector<DB::FileRecord> files(int camera) {
        std::vector<DB::FileRecord> out;
        EXPECT_EQ(DB::RecFileDB::listFiles(camera, 0, UINT64_MAX, 0, out), 0);
        return out;
    }
    std::string sql(const std::string& query) { return QNTest::sqlite(databasePath(), query); }

    static std::string at(double seconds) { return Util::ReftimeTo3339Z(kBase + seconds); }
    static std::string videoPath(int camera, const std::string& query) {
        return "/qnnvr/video/rec/video/" + std::to_string(camera) + "?" + query;
    }
    std::string reader() const { return (QNTest::sourceDir() / "tests/media/live_parts.py").string(); }
    // curl -N -i into the reader, started now; curlArgs go to curl.
    std::future<std::string> read(const std::string& path, const std::string& readerArgs = "",
                                  const std::string& curlArgs = "--max-time 120") {
        const std::string command = "curl -s -i -N " + curlArgs + " -u x:" + token() + " '" + base("http") +
                                    path + "' | /usr/bin/python3 " + reader() + " --parts 1000000 " +
                                    readerArgs;
        return std::async(std::launch::async, [command] { return QNTest::commandOutput(command); });
    }
    Stream wait(
        std::future<std::string>& output, const std::function<void()>& during = [] {}) {
        EXPECT_TRUE(QNTest::runUntil(
            *loop_,
            [&] {
                during();
                return output.wait_for(0s) == std::future_status::ready;
            },
            300s, "reader"));
        return parse(output.get());
    }
    // The route's handler replaced by one the test can look into.
    std::shared_ptr<RecVideoPullCRUD> ownRoute() {
        HttpServer::Streamers::PullStreamSettings settings;
        settings.io = loop_;
        auto crud = std::make_shared<RecVideoPullCRUD>(recorder_.get(), HttpServer::loopPacingTimers(loop_),
                                                       HttpServer::wallClockSeconds, settings);
        api_->addCrud("/qnnvr/video/rec/video", crud);
        return crud;
    }
    // The key frames' times (seconds since 2001) of camera's files, by ffprobe.
    std::vector<double> keyFrames(int camera) {
        std::vector<double> out;
        for (const DB::FileRecord& row : files(camera)) {
            const QtTest::Probe p = QtTest::probe(row.path);
            for (const auto& packet : p.packets)
                if (packet.stream == 0 && packet.key)
                    out.push_back(filetimeToAbsoluteTime(row.start) + packet.dtsTime);
        }
        return out;
    }

    QNTest::TempDir mediaDir_;
    fs::path media_ = mediaDir_.path();
    QtTest::H264Stream main_, other_, large_;
    std::shared_ptr<SegmentTest::TestLocations> locations_;
    std::shared_ptr<Network::OutputStreams::RecordingUploadLog> uploads_ =
        std::make_shared<Network::OutputStreams::RecordingUploadLog>();
    std::shared_ptr<Network::OutputStreams::PassThroughTranscodeQueue> transcoder_ =
        std::make_shared<Network::OutputStreams::PassThroughTranscodeQueue>();
    Network::OutputStreams::RecordingContext context_;
    std::unique_ptr<Network::OutputStreams::QuickTimeFileOutputStream> open_;
};

// h264=1: the stream head, the H.264 head with the recording's parameter sets, then every unit and
// audio block from the key frame before the start on, across the gaps, the last one left out; the
// units decode. Without h264: one JPEG picture per key frame from the start on (ffprobe's key
// frames), the last ones possibly still on the transcoder when the recordings end.
TEST_F(RecVideoApiTest, H264PartsAndJpegPictures) {
    const fs::path units = media_ / "played.h264";
    auto h264 = read(videoPath(1, "start=" + at(1.5) + "&h264=1&speed=8"), "--h264-out " + units.string());
    const fs::path picture = media_ / "played.jpg";
    auto jpeg = read(videoPath(1, "start=" + at(1.5) + "&speed=8"), "--jpeg-out " + picture.string());
    const Stream h = wait(h264);
    const Stream j = wait(jpeg);

    EXPECT_EQ(h.head, 162);
    EXPECT_TRUE(h.ended);
    EXPECT_EQ(h.header.at("X-MediaType"), "H264");
    EXPECT_EQ(h.header.at("X-Width"), "320");
    size_t unitsPerGop = 0, videoUnits = 0;
    for (size_t u = 0; u < main_.units.size(); ++u) {
        const int type = main_.units[u][0] & 0x1F;
        if (type == 7 || type == 8) continue;
        ++videoUnits;
        if (main_.pictureOfUnit[u] >= 25) ++unitsPerGop;
    }
    EXPECT_EQ(h.count("h264"), unitsPerGop + 2 * videoUnits);
    EXPECT_EQ(h.count("audio"), 75u + 200u - 1u);  // the last block is the last sample
    ASSERT_FALSE(h.parts.empty());
    EXPECT_NEAR(h.parts.front().time, kBase + 1.0, 0.0011);
    EXPECT_EQ(
        QNTest::commandOutput("ffmpeg -nostdin -v error -f h264 -i " + units.string() + " -f null - 2>&1"),
        "");

    EXPECT_EQ(j.head, 162);
    EXPECT_TRUE(j.ended);
    EXPECT_TRUE(j.header.empty());
    std::vector<double> keys;
    for (double t : keyFrames(1))
        if (t >= kBase + 1.0 - 1e-6) keys.push_back(t);
    ASSERT_EQ(keys.size(), 3u + 4u + 4u);
    ASSERT_GE(j.parts.size(), 2u);
    ASSERT_LE(j.parts.size(), keys.size());
    EXPECT_EQ(j.count("jpeg"), j.parts.size());
    EXPECT_NEAR(j.parts.front().time, keys.front(), 0.0011);
    // A picture the transcoder dropped on a busy machine leaves a gap: the others are key frames
    // in order.
    size_t key = 0;
    for (size_t i = 0; i < j.parts.size(); ++i) {
        while (key < keys.size() && keys[key] < j.parts[i].time - 0.0011) ++key;
        ASSERT_LT(key, keys.size()) << i;
        EXPECT_NEAR(j.parts[i].time, keys[key], 0.0011) << i;
        ++key;
    }
    EXPECT_EQ(
        QNTest::commandOutput("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                              picture.string()),
        "mjpeg,320,240");
}

// speed -1 from within the second file: times descend, the 20 s gap to the first file plays as a
// short pause (far less than the gap), and the playback ends at the first file's first sample.
TEST_F(RecVideoApiTest, BackwardPlaybackCrossesTheGapQuickly) {
    auto output = read(videoPath(1, "start=" + at(25.0) + "&h264=1&speed=-1"));
    const Stream s = wait(output);
    EXPECT_TRUE(s.ended);
    ASSERT_GT(s.parts.size(), 100u);
    EXPECT_LE(s.parts.front().time, kBase + 25.0 + 1e-6);
    size_t crossing = 0;
    for (size_t i = 1; i < s.parts.size(); ++i) {
        // Audio blocks lie 0.02 s after their picture.
        EXPECT_LE(s.parts[i].time, s.parts[i - 1].time + 0.021) << i;
        if (s.parts[i - 1].time >= kBase + 24.0 - 1e-6 && s.parts[i].time < kBase + 4.0) crossing = i;
    }
    ASSERT_GT(crossing, 0u);
    // An uncapped backward gap would hold the stream for the whole 20 s.
    EXPECT_LT(s.parts[crossing].at - s.parts[crossing - 1].at, 10.0);
    EXPECT_LT(s.parts.back().time, kBase + 0.05);  // the first picture's samples end it
}

// duration 10 on the 30 s recording ends the stream after the samples of the first 10 s; at
// speed 2 that takes at least 5 s less one tick.
TEST_F(RecVideoApiTest, DurationEndsTheStream) {
    recordLarge();
    const auto started = std::chrono::steady_clock::now();
    auto output = read(videoPath(2, "start=" + at(0) + "&h264=1&speed=2&duration=10"));
    const Stream s = wait(output);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(s.ended);
    ASSERT_FALSE(s.parts.empty());
    double last = 0;
    for (const Part& p : s.parts) last = std::max(last, p.time);
    EXPECT_LE(last, kBase + 10.0 + 0.021);
    EXPECT_GE(last, kBase + 9.9);
    EXPECT_GE(seconds, 5.0 - 0.002);
}

// A client reading at 100 KB/s from a playback at speed 100: the connection's queue is held at
// the bound (never above it by more than one part) until the client goes, and the playback then
// closes.
TEST_F(RecVideoApiTest, SlowClientHoldsTheQueueAtTheBound) {
    recordLarge();
    auto crud = ownRoute();
    auto output = read(videoPath(2, "start=" + at(0) + "&h264=1&speed=100"), "--seconds 15",
                       "--max-time 15 --limit-rate 100k");
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return !crud->playbacks().empty(); }, 60s, "playback"));
    const auto streamer = crud->playbacks().front().streamer;
    const Stream s = wait(output);
    EXPECT_FALSE(s.parts.empty());
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return crud->playbacks().empty(); }, 120s, "playback closed"));
    EXPECT_TRUE(streamer->isClosed());
    size_t largest = 0;
    for (const auto& unit : large_.units) largest = std::max(largest, unit.size());
    const size_t bound = HttpServer::Streamers::PullStreamSettings().maxQueueBytes;
    EXPECT_GT(streamer->peakQueueBytes(), bound / 2);
    EXPECT_LE(streamer->peakQueueBytes(), bound + largest + 200);
}

// The parameter sets change from camera 3's first file to its second: the stream ends before it.
// A file removed while a playback runs is passed over.
TEST_F(RecVideoApiTest, ChangedParameterSetsAndRemovedFiles) {
    auto changed = read(videoPath(3, "start=" + at(0) + "&h264=1&speed=8"));
    const Stream c = wait(changed);
    EXPECT_TRUE(c.ended);
    ASSERT_FALSE(c.parts.empty());
    for (const Part& p : c.parts) EXPECT_LT(p.time, kBase + 24.0);
    EXPECT_GE(c.parts.back().time, kBase + 3.9);

    auto crud = ownRoute();
    const std::string middle = files(1)[1].path;
    auto removed = read(videoPath(1, "start=" + at(0) + "&h264=1&speed=2"));
    const Stream r = wait(removed, [&] {
        if (!crud->playbacks().empty() && crud->playbacks().front().streamer->partsSent() > 0 &&
            fs::exists(middle))
            fs::remove(middle);
    });
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(fs::exists(middle));
    size_t third = 0;
    for (const Part& p : r.parts) {
        EXPECT_FALSE(p.time >= kBase + 24.0 && p.time < kBase + 68.0) << p.time - kBase;
        third += p.time >= kBase + 68.0;
    }
    EXPECT_GT(third, 100u);
}

// What the queries and ids of the bad-input list answer: conversion errors "unexpected request",
// the other speeds play.
TEST_F(RecVideoApiTest, BadQueriesAndIds) {
    const std::string start = "start=" + at(0);
    struct Case {
        std::string path;
        std::string reply;  // "" : the stream head
    };
    const Case cases[] = {
        {videoPath(1, start + "&speed=NaN"), error("unexpected request")},
        {videoPath(1, start + "&speed=nan"), error("unexpected request")},
        {videoPath(1, start + "&speed=inf"), error("unexpected request")},
        {videoPath(1, start + "&speed=-infinity"), error("unexpected request")},
        {videoPath(1, start + "&duration=nan"), error("unexpected request")},
        {videoPath(1, start + "&duration=inf"), error("unexpected request")},
        {videoPath(1, start + "&speed=-0"), ""},
        {videoPath(1, start + "&speed=1e308"), ""},
        {videoPath(1, start + "&speed=1e-300"), ""},
        {videoPath(1, start + "&duration=1e308"), ""},
        {videoPath(1, start + "&duration=1e-300"), ""},
        {"/qnnvr/video/rec/video/+1?" + start, ""},
        {"/qnnvr/video/rec/video/-0?" + start, error("recorded video is not available")},
        {"/qnnvr/video/rec/video/2147483648?" + start, error("unexpected request")},
        {"/qnnvr/video/rec/video/1x?" + start, error("unexpected request")},
        {videoPath(1, "duration=10"), error("missing start")},
        {videoPath(1, "start=" + at(500)), error("recorded video is not available")},
        {videoPath(1, "start=" + at(500) + "&speed=-1"), ""},
        {videoPath(1, start + "junk"), ""},
        // An unreadable start reads as time 0: forward from the oldest recording, backward nothing.
        {videoPath(1, "start=x"), ""},
        {videoPath(1, "start=x&speed=-1"), error("recorded video is not available")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QNTest::CurlReply reply = curl("-g --max-time 3 -u x:TOKEN", c.path);
        if (c.reply.empty()) {
            // The stream head is the reply's head; the first part's line end closes it.
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body.rfind("--myboundary\r\n", 0), 0u) << reply.body.substr(0, 200);
        } else {
            EXPECT_EQ(reply.body, c.reply);
        }
    }
}

// A user limited to camera 1 plays camera 1 but gets "unexpected device ID." for camera 2; its
// DELETE gets 401 and removes nothing.
TEST_F(RecVideoApiTest, Rights) {
    EXPECT_EQ(curl("-u viewer:view-pass", videoPath(2, "start=" + at(0))).body,
              error("unexpected device ID."));
    const QNTest::CurlReply own = curl("--max-time 3 -u viewer:view-pass", videoPath(1, "start=" + at(0)));
    EXPECT_EQ(own.body.rfind("--myboundary\r\n", 0), 0u);
    const std::string before = sql("select count(*) from FILES");
    EXPECT_EQ(
        curl("-X DELETE -u viewer:view-pass", videoPath(1, "start=" + at(-10) + "&end=" + at(100))).status,
        401);
    EXPECT_EQ(sql("select count(*) from FILES"), before);
}

// DELETE of a span: the files wholly inside go with their rows, their .mp4 copies and the span's
// events; a file partly inside stays, and so does the segment being written. A time that does
// not read answers "unexpected request" and removes nothing.
TEST_F(RecVideoApiTest, RemovalBySpan) {
    write(1, main_, 40, 10, true);  // stays open
    drain();
    const std::vector<DB::FileRecord> before = files(1);  // the committed ones
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(sql("select count(*) from FILES where CHANNEL_KEY=1 and (FLAGS & 2) <> 0"), "1");
    const std::string copy = Storage::mp4CopyPath(before[1].path);
    QNTest::writeText(copy, "copy");
    for (double t : {-5.0, 25.0, 30.0, 50.0, 69.0, 90.0}) {
        Event e;
        e.startTime = absoluteTimeToFiletime(kBase + t);
        e.device = 1;
        e.type = 200;
        recorder_->getEventManager()->addEvent(e);
    }
    drain();  // the event rows are written by the database's writer thread
    const std::string rows = sql("select count(*) from FILES");
    const std::string events = sql("select count(*) from EVENTS");
    // Spans from 1 s before the second file to 2 s into the third.
    const std::string span = "start=" + at(23) + "&end=" + at(70);
    for (const std::string& bad :
         {"start=x&end=" + at(70), "start=" + at(23) + "&end=", "start=" + at(23) + "&end=tomorrow",
          "start=&end=" + at(70), "start=" + at(23), "end=" + at(70)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(curl("-X DELETE -u x:TOKEN", videoPath(1, bad)).body, error("unexpected request"));
        EXPECT_EQ(sql("select count(*) from FILES"), rows);
        EXPECT_EQ(sql("select count(*) from EVENTS"), events);
    }
    EXPECT_TRUE(fs::exists(before[1].path));
    const QNTest::CurlReply reply = curl("-X DELETE -u x:TOKEN", videoPath(1, span));
    EXPECT_EQ(reply.body,
              "{\n    \"success\": \"true\",\n    \"message\": \"Requested video is removed.\"\n}\n");
    EXPECT_FALSE(fs::exists(before[1].path));
    EXPECT_FALSE(fs::exists(copy));
    for (size_t i : {0u, 2u}) EXPECT_TRUE(fs::exists(before[i].path)) << i;
    EXPECT_EQ(sql("select count(*) from FILES where ID=" + std::to_string(before[1].id)), "0");
    EXPECT_EQ(sql("select count(*) from FILES where CHANNEL_KEY=1"), "3");  // two files and the open one
    EXPECT_EQ(sql("select count(*) from FILES where CHANNEL_KEY=1 and (FLAGS & 2) <> 0"), "1");
    EXPECT_EQ(sql("select count(*) from FILES where CHANNEL_KEY<>1"), std::to_string(files(2).size() + 2));
    // Events of the span (25, 30, 50 and 69 s) are gone, the others stay.
    EXPECT_EQ(sql("select count(*) from EVENTS where CHANNEL_KEY=1"), "2");
}

// 100 playbacks from one address at once, dropped together: every one closes, and the handler
// and the process hold nothing of them afterwards.
TEST_F(RecVideoApiTest, HundredPlaybacksFromOneAddress) {
    auto crud = ownRoute();
    auto countDescriptors = [] {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) n += entry.exists() || true;
        return n;
    };
    const size_t descriptors = countDescriptors();
    const std::string script =
        "import socket,base64,sys,time\n"
        "auth=base64.b64encode(b'x:" +
        token() +
        "').decode()\n"
        "socks=[]\n"
        "for i in range(100):\n"
        "    s=socket.create_connection(('127.0.0.1'," +
        std::to_string(httpPort_) +
        "))\n"
        "    s.sendall(('GET " +
        videoPath(1, "start=" + at(0) + "&h264=1") +
        " HTTP/1.1\\r\\nAuthorization: Basic '+auth+'\\r\\n\\r\\n').encode())\n"
        "    socks.append(s)\n"
        "heads=0\n"
        "for s in socks:\n"
        "    data=b''\n"
        "    while b'--myboundary' not in data[100:]:\n"
        "        more=s.recv(4096)\n"
        "        if not more: break\n"
        "        data+=more\n"
        "    heads+=data.startswith(b'HTTP/1.0 200 OK')\n"
        "for s in socks: s.close()\n"
        "print(heads)\n";
    const fs::path file = media_ / "hundred.py";
    QNTest::writeText(file, script);
    auto output = std::async(std::launch::async,
                             [&] { return QNTest::commandOutput("/usr/bin/python3 " + file.string()); });
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return output.wait_for(0s) == std::future_status::ready; }, 300s, "clients"));
    EXPECT_EQ(output.get(), "100");
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return crud->playbacks().empty(); }, 120s, "playbacks closed"));
    EXPECT_FALSE(crud->timerArmed());
    // The connections go once their closes are written.
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return countDescriptors() <= descriptors + 2; }, 60s, "descriptors"));
}

}  // namespace
