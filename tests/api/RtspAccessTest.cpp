// Who may play what over RTSP, and what the server does with requests and bytes no player sends:
// the raw-socket table (tests/api/rtsp_raw_client.py) against three cameras of the simulator,
// ffprobe with the token, and a reader that stops reading while another plays on.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "tests/api/RtspTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"

namespace {

using namespace std::chrono_literals;
namespace pt = boost::property_tree;

class RtspAccessTest : public QNTest::RtspFixture {
protected:
    void startCameras() {
        QNTest::SimulatorProcess& sim = QNTest::sharedSimulator({});
        ASSERT_GT(sim.port(), 0);
        camera_ = addRtspCamera("Door", sim.port(), "/h264-720p");
        other_ = addRtspCamera("Yard", sim.port(), "/h264-1080p");
        jpeg_ = addRtspCamera("Gate", sim.port(), "/jpeg");
        addUser("viewer", "Viewer-Pass-1", 1, {camera_});
        startApi();
        startRtsp();
        for (int id : {camera_, other_, jpeg_}) waitForVideo(id);
    }
    std::string token64() { return QNTest::commandOutput("printf x:" + token() + " | base64 -w0"); }
    // A raw player on a thread of its own: SETUP with the transport, PLAY when asked, then it reads
    // (and drops) whatever comes until the server closes the connection: "closed", or what failed.
    // received, when given, counts the bytes that come after the SETUP reply, as they come.
    std::future<std::string> holdSession(int camera, const std::string& transport, bool play,
                                         std::shared_ptr<std::atomic<size_t>> received = nullptr) {
        const std::string path =
            "rtsp://127.0.0.1:" + std::to_string(rtspPort_) + "/qnnvr/live/" + std::to_string(camera);
        const std::string auth = "Authorization: Basic " + token64() + "\r\n";
        const int port = rtspPort_;
        if (!received) received = std::make_shared<std::atomic<size_t>>(0);
        return std::async(std::launch::async, [path, auth, port, transport, play, received]() -> std::string {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket socket(io);
            boost::system::error_code error;
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, error);
            if (error) return "connect: " + error.message();
            boost::asio::write(socket, boost::asio::buffer("SETUP " + path + " RTSP/1.0\r\nCSeq: 1\r\n" +
                                                           auth + "Transport: " + transport + "\r\n\r\n"));
            boost::asio::streambuf reply;
            boost::asio::read_until(socket, reply, "\r\n\r\n", error);
            const std::string head(boost::asio::buffers_begin(reply.data()),
                                   boost::asio::buffers_end(reply.data()));
            const size_t at = head.find("Session: ");
            if (at == std::string::npos) return head;
            if (play)
                boost::asio::write(socket,
                                   boost::asio::buffer("PLAY " + path + " RTSP/1.0\r\nCSeq: 2\r\n" + auth +
                                                       "Session: " + head.substr(at + 9, 8) + "\r\n\r\n"));
            char bytes[65536];
            while (!error) *received += socket.read_some(boost::asio::buffer(bytes), error);
            return error == boost::asio::error::eof || error == boost::asio::error::connection_reset
                       ? "closed"
                       : error.message();
        });
    }
    bool ready(std::future<std::string>& future) { return future.wait_for(0s) == std::future_status::ready; }

    int camera_ = 0;
    int other_ = 0;
    int jpeg_ = 0;
};

// The raw-socket table: each case's outcome as rtsp_raw_client.py reports it (JSON).
TEST_F(RtspAccessTest, RawRequestTable) {
    startCameras();
    const std::string script = (QNTest::sourceDir() / "tests/api/rtsp_raw_client.py").string();
    const std::string output =
        run("timeout 600 /usr/bin/python3 " + script + " " + std::to_string(rtspPort_) + " " +
            std::to_string(camera_) + " " + std::to_string(other_) + " " + std::to_string(jpeg_) + " " +
            token() + " viewer:Viewer-Pass-1 2>&1");
    pt::ptree results;
    std::istringstream in(output);
    try {
        pt::read_json(in, results);
    } catch (const std::exception&) {
        FAIL() << output;
    }
    auto text = [&](const std::string& name) { return results.get<std::string>(name, "missing"); };
    const struct {
        const char* name;
        const char* expected;
    } table[] = {
        {"options", R"([200, "7", "DESCRIBE, GET_PARAMETER, PLAY, SETUP, SET_PARAMETER, TEARDOWN"])"},
        // Session id of 8 digits, the Transport answer with the SSRC the packets carry, the SPS and
        // PPS before the IDR, payload type 96, the keep-alives with the Session, TEARDOWN then closed.
        {"play_tcp", "[8, true, true, 200, [7, 8, 5], 96, true, 200, 200, true]"},
        {"pause", "[404, true]"},
        {"announce", "[404, true]"},
        {"no_credentials", R"([401, "9", "Basic realm=\"Qunell Secure Area\"", 200])"},
        {"wrong_password", "401"},
        {"credentials_stay", "[200, 200]"},
        {"lower_case_basic", "200"},
        {"digest", "401"},
        {"basic_without_colon", "401"},
        {"viewer_own_camera", "200"},
        {"viewer_other_camera", "[404, 404]"},
        {"token_other_camera", "200"},
        {"jpeg_camera", "[404, 404]"},
        {"bad_camera_ids", "[404, 404, 404, 404]"},
        {"other_path", "[404, true]"},
        {"other_connections_session", "[404, 404, 200]"},
        {"fifth_setup", "[200, 200, 200, 200, 404, true]"},
        {"no_header_line", R"("closed")"},
        {"lower_case_version", R"("closed")"},
        {"four_words", R"("closed")"},
        {"line_feeds_only", R"([200, "3"])"},
        {"names_in_any_case", R"([200, "7"])"},
        {"lower_case_length", R"([200, 200, "2"])"},
        {"framing_refused", R"([[400, "4", true], [501, "4", true], [400, "4", true]])"},
        {"no_blank_line_64k", R"("closed")"},
        {"nul_byte", R"("closed")"},
        {"content_lengths", R"(["closed", "closed", "closed", "closed"])"},
        {"body_dropped", R"([200, 200, "2"])"},
        {"blank_before_colon", R"([200, "2"])"},
        {"pipelined", R"([[200, "1"], [200, "2"], [200, "3"]])"},
        {"interleaved_frames", R"([200, "4"])"},
        {"client_ports", "[404, 404, 404, 404, 404]"},
        // The client's own port pair repeated, no interleaved channels, an even server port and
        // its neighbour, the datagrams at the client's address only.
        {"udp_destination_ignored", "[true, false, 0, 1, true, 0]"},
        {"udp_own_address", "[true, false, 0, 1, true, 0]"},
    };
    for (const auto& row : table) EXPECT_EQ(text(row.name), row.expected) << row.name;
    const std::string base =
        "rtsp://127.0.0.1:" + std::to_string(rtspPort_) + "/qnnvr/live/" + std::to_string(camera_);
    EXPECT_EQ(text("describe"),
              R"([200, "application/sdp", ")" + base + R"(", "v=0", ["v=", "o=", "s=", "c=", "t="], true])");
    // Every session ended with its connection, and the cameras go on.
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return live_->sessionCount() == 0; }, 30s, "sessions ended"));
    EXPECT_NE(curl("-u x:TOKEN", "/qnnvr/status/camera/" + std::to_string(camera_))
                  .body.find("\"videoState\": \"0\""),
              std::string::npos);
}

// The token plays; no credentials and a wrong password are refused (ffprobe fails).
TEST_F(RtspAccessTest, PlayersWithAndWithoutTheToken) {
    startCameras();
    const std::string probe =
        "timeout 60 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name "
        "-of csv=p=0 '";
    EXPECT_EQ(run(probe + rtspUrl("x:" + token(), camera_) + "' 2>&1"), "h264");
    for (const std::string auth : {std::string("x:wrong"), std::string("viewer:Viewer-Pass-2")}) {
        const std::string output = run(probe + rtspUrl(auth, camera_) + "' 2>&1; echo rc=$?");
        EXPECT_NE(output.find("401"), std::string::npos) << output;
    }
    const std::string bare =
        "rtsp://127.0.0.1:" + std::to_string(rtspPort_) + "/qnnvr/live/" + std::to_string(camera_);
    const std::string output = run(probe + bare + "' 2>&1; echo rc=$?");
    EXPECT_NE(output.find("401"), std::string::npos) << output;
}

// A reader that plays and then never reads is closed by the no-progress rule, while ffmpeg plays
// on beside it and the camera keeps its video.
TEST_F(RtspAccessTest, ReaderThatStopsReadingIsClosed) {
    limits_.writeTimeout = 3s;
    startCameras();
    const std::string path =
        "rtsp://127.0.0.1:" + std::to_string(rtspPort_) + "/qnnvr/live/" + std::to_string(other_);
    const std::string auth = "Authorization: Basic " + token64() + "\r\n";
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket silent(io);
    // SETUP and PLAY on a blocking socket of another thread; the loop answers on this one.
    auto played = std::async(std::launch::async, [&] {
        silent.open(boost::asio::ip::tcp::v4());
        silent.set_option(boost::asio::socket_base::receive_buffer_size(4096));
        silent.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(rtspPort_)});
        boost::asio::write(silent,
                           boost::asio::buffer("SETUP " + path + " RTSP/1.0\r\nCSeq: 1\r\n" + auth +
                                               "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
        boost::asio::streambuf reply;
        boost::asio::read_until(silent, reply, "\r\n\r\n");
        const std::string head(boost::asio::buffers_begin(reply.data()),
                               boost::asio::buffers_end(reply.data()));
        const size_t at = head.find("Session: ");
        if (at == std::string::npos) return head;
        boost::asio::write(silent, boost::asio::buffer("PLAY " + path + " RTSP/1.0\r\nCSeq: 2\r\n" + auth +
                                                       "Session: " + head.substr(at + 9, 8) + "\r\n\r\n"));
        return std::string("played");
    });
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return played.wait_for(0s) == std::future_status::ready; }, 60s,
        "silent reader plays"));
    ASSERT_EQ(played.get(), "played");
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return live_->sessionCount() == 1; }, 30s, "silent session"));
    QNTest::TempDir dir;
    const std::string file = (dir.path() / "beside.mkv").string();
    const std::string saved =
        run("timeout 90 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + rtspUrl("x:" + token(), other_) +
            "' -t 10 -c copy -y " + file + " 2>&1; echo rc=$?");
    EXPECT_NE(saved.find("rc=0"), std::string::npos) << saved;
    EXPECT_GE(
        std::atoi(QNTest::commandOutput("ffprobe -v error -count_packets -select_streams v -show_entries "
                                        "stream=nb_read_packets -of csv=p=0 " +
                                        file)
                      .c_str()),
        250 * 95 / 100);
    // The silent reader's session went with its connection; the drops never cost ffmpeg a picture.
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return live_->sessionCount() == 0; }, 120s, "silent closed"));
    EXPECT_NE(curl("-u x:TOKEN", "/qnnvr/status/camera/" + std::to_string(other_))
                  .body.find("\"videoState\": \"0\""),
              std::string::npos);
}

// A session set up and never played expires, so does a UDP session whose player neither asks nor
// reports; a playing one ends when its camera's graph is rebuilt (its feed ends). Each takes its
// connection with it.
TEST_F(RtspAccessTest, SessionsExpireAndEndWithTheirFeed) {
    QNLib::RtspServer::LiveSessionLimits limits;
    limits.unplayed = 2s;
    limits.udpSilence = 3s;
    limits.sweepInterval = 200ms;
    QNTest::SimulatorProcess& sim = QNTest::sharedSimulator({});
    ASSERT_GT(sim.port(), 0);
    // One camera at a time: the simulator once died when two players set up the same mount for
    // the first time at once, on a loaded machine.
    camera_ = addRtspCamera("Door", sim.port(), "/h264-720p");
    startApi();
    startRtsp(limits);
    waitForVideo(camera_);
    other_ = addRtspCamera("Yard", sim.port(), "/h264-720p");
    waitForVideo(other_);

    auto unplayed = holdSession(camera_, "RTP/AVP/TCP;unicast;interleaved=0-1", false);
    auto silentUdp = holdSession(camera_, "RTP/AVP;unicast;client_port=9-10", true);
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return ready(unplayed) && ready(silentUdp); }, 60s, "expiry"));
    EXPECT_EQ(unplayed.get(), "closed");
    EXPECT_EQ(silentUdp.get(), "closed");

    auto media = std::make_shared<std::atomic<size_t>>(0);
    auto playing = holdSession(other_, "RTP/AVP/TCP;unicast;interleaved=0-1", true, media);
    // Some media first (the PLAY reply, then a key frame's packets at least): the session plays
    // before its feed ends.
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return *media > 16384 || ready(playing); }, 60s, "media"));
    ASSERT_FALSE(ready(playing)) << playing.get();
    ASSERT_EQ(live_->sessionCount(), 1u);
    ASSERT_EQ(recorder_->rebuildGraph(other_), 0);
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return ready(playing); }, 60s, "feed ended"));
    EXPECT_EQ(playing.get(), "closed");
    EXPECT_EQ(live_->sessionCount(), 0u);
}

}  // namespace
