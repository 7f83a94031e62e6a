// The RTSP client against the camera simulator (GStreamer's RTSP server): both transports under
// each authentication, Digest's second exchange per step, refused passwords, the 461 swap, an
// audio-first session, keep-alive past the session time-out, 1080p over TCP without loss, and
// five-second dumps that ffmpeg decodes cleanly.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "QNLib/Util/Logger.h"
#include "tests/rtsp/RtpTestTools.h"
#include "tests/rtsp/RtspTestOwner.h"
#include "tests/rtsp/RtspTestSupport.h"

namespace {

using QNLib::Credentials;
using QNLib::Network::RtspParser;
using QNLib::Network::RtspSocket;
using QNTest::CameraSimulator;
using QNTest::SimExchange;
using namespace std::chrono_literals;

// Both share the user name, so a refusal in the tests can come only from the password.
const Credentials kRight(CameraSimulator::kUser, CameraSimulator::kPassword);
const Credentials kWrong(CameraSimulator::kUser, "not-the-password");

// Each test starts simulators of its own: a shared stream that a previous test's session leaves
// as it expires answers DESCRIBE with 503 while it winds down, and GStreamer 1.22's server aborts
// when one shared stream serves UDP and TCP clients at once (an assertion in rtsp-stream.c).
std::vector<std::string> options(const std::string& auth, int transport) {
    // Restricts the simulator to one transport, which need not be the one the client asks for: the
    // 461 test pairs a TCP-only simulator with a UDP client.
    return {"--auth", auth, "--protocols", transport == RtspParser::kTransportUdp ? "udp" : "tcp"};
}

bool isPictureStart(const QNLib::AutoVideoSample& s) {
    // A slice whose first_mb_in_slice is 0: ue(v) of 0 is a single 1 bit.
    if (s->sampleType() != QNLib::stH264 || s->getSize() < 2) return false;
    // The sample begins with the NAL header byte, whose low five bits are the type: 0x65 gives 5,
    // an IDR slice, and 0x41 gives 1, a non-IDR slice. Parameter sets have other types and are
    // left out.
    const int type = s->getData()[0] & 0x1F;
    // The slice header follows the NAL byte, so its top bit is set just for the slice that starts
    // at macroblock 0. A picture cut into several slices is thus counted once.
    return (type == 1 || type == 5) && (s->getData()[1] & 0x80) != 0;
}

class RtspCameraTest : public QNTest::RtspFixture {
protected:
    // Runs before the base fixture's destructor, so the clients are closed while the members they
    // use, such as the loop, still exist.
    ~RtspCameraTest() override {
        for (auto& owner : owners_) owner->close();
    }

    // Creates a client and starts it, without waiting for the session: the caller has to run the
    // loop with runUntil() before it can expect samples. A failed start is recorded as a test
    // failure, but the owner is still returned, so callers never get a null pointer.
    std::shared_ptr<QNTest::RtspTestOwner> play(const CameraSimulator& sim, const std::string& mount,
                                                int transport,
                                                const Credentials& credentials = Credentials()) {
        auto owner = std::make_shared<QNTest::RtspTestOwner>(*io_);
        owners_.push_back(owner);
        EXPECT_EQ(owner->start(sim.url(mount), transport, credentials), 0);
        return owner;
    }

    // Holds each client until the fixture is destroyed, even when a test fails early and returns.
    std::vector<std::shared_ptr<QNTest::RtspTestOwner>> owners_;
};

// One line per request with method, address, authentication and status, used as the message of a
// failed check so that the whole conversation can be read.
std::string describe(const std::vector<SimExchange>& exchanges) {
    std::string out;
    for (const auto& e : exchanges)
        out += e.method + " " + e.uri + " " + e.auth + " " + std::to_string(e.status) + "\n";
    return out;
}

// ---- Authentication and transports ----

struct AuthCase {
    const char* auth;
    int transport;
};

// Runs the same session for each pair of authentication and transport, on the fixture that owns
// the clients.
class AuthAndTransport : public RtspCameraTest, public testing::WithParamInterface<AuthCase> {};

TEST_P(AuthAndTransport, PlaysAndKeepsSecretsOutOfTheLog) {
    const AuthCase& c = GetParam();
    CameraSimulator sim(options(c.auth, c.transport));
    ASSERT_TRUE(sim.started());
    auto owner = play(sim, "/h264-720p", c.transport, kRight);
    ASSERT_TRUE(runUntil([&] { return owner->sampleCount >= 30; }, 20s, "30 samples")) << sim.log();
    EXPECT_EQ(owner->accessDenied, 0);
    // Decoding can begin only at a key frame, so at least one of the samples has to be marked as
    // such.
    EXPECT_TRUE(std::any_of(owner->samples.begin(), owner->samples.end(),
                            [](const auto& s) { return s->isKeyFrame(); }));
    // The size must be known from the very first sample on, not just after some pictures.
    EXPECT_EQ(owner->samples.front()->getWidth(), 1280);

    const auto exchanges = sim.exchanges();
    const std::string auth = c.auth;
    for (const auto& e : exchanges) {
        // Basic credentials never go to a Digest camera, nor to one that asked for none.
        if (auth != "basic") EXPECT_NE(e.auth, "basic") << describe(exchanges);
        if (auth == "none") EXPECT_EQ(e.auth, "none") << describe(exchanges);
        // A 401 is part of a normal challenge; any other failure, such as a 461 or 503, would mean
        // that the session was reached by a detour.
        EXPECT_TRUE(e.status == 200 || e.status == 401) << describe(exchanges);
    }
    if (auth == "digest") {
        // Each refused step goes out once more with its Digest answer, and succeeds.
        int refused = 0;
        // Walks the log in pairs. A DESCRIBE answered 401 at i must be followed by a DESCRIBE with
        // Digest and status 200 at i + 1; that second entry is then skipped by the status test.
        for (size_t i = 0; i < exchanges.size(); ++i) {
            if (exchanges[i].status != 401) continue;
            ++refused;
            // Guards the reads of the next entry: a refusal at the end of the log has no repeat to
            // compare with.
            ASSERT_LT(i + 1, exchanges.size()) << describe(exchanges);
            EXPECT_EQ(exchanges[i].auth, "none");
            EXPECT_EQ(exchanges[i + 1].method, exchanges[i].method) << describe(exchanges);
            EXPECT_EQ(exchanges[i + 1].auth, "digest");
            EXPECT_EQ(exchanges[i + 1].status, 200);
        }
        // Without this the loop would pass on a log that has no refusals at all. Two of them also
        // show that a later step is challenged anew.
        EXPECT_GE(refused, 2) << describe(exchanges);
    }

    // The secret could show up in three forms: the plain password, the base64 text of user and
    // password that Basic sends, and the hash of a Digest answer. Each is searched for separately,
    // whichever authentication the case uses.
    const std::string kept = QNLib::Logger::getDiagnosticsMessages();
    EXPECT_EQ(kept.find(CameraSimulator::kPassword), std::string::npos);
    EXPECT_EQ(kept.find(QNLib::String::base64Encode(std::string(CameraSimulator::kUser) + ":" +
                                                    CameraSimulator::kPassword)),
              std::string::npos);
    EXPECT_EQ(kept.find("response="), std::string::npos) << "a Digest response reached the log";
}

INSTANTIATE_TEST_SUITE_P(Cameras, AuthAndTransport,
                         testing::Values(AuthCase{"none", RtspParser::kTransportUdp},
                                         AuthCase{"none", RtspParser::kTransportTcp},
                                         AuthCase{"basic", RtspParser::kTransportUdp},
                                         AuthCase{"basic", RtspParser::kTransportTcp},
                                         AuthCase{"digest", RtspParser::kTransportUdp},
                                         AuthCase{"digest", RtspParser::kTransportTcp}),
                         [](const auto& info) {
                             // Test names may contain only letters, digits and underscores, hence
                             // names such as digestUdp.
                             return std::string(info.param.auth) +
                                    (info.param.transport == RtspParser::kTransportUdp ? "Udp" : "Tcp");
                         });

class WrongPassword : public RtspCameraTest, public testing::WithParamInterface<const char*> {};

// Expects exactly three requests: OPTIONS, a DESCRIBE without credentials, and one repeat with the
// scheme the camera asked for. When that repeat is refused too, the client must report it and not
// try again.
TEST_P(WrongPassword, IsDeniedAfterOneRepeat) {
    CameraSimulator sim(options(GetParam(), RtspParser::kTransportTcp));
    ASSERT_TRUE(sim.started());
    auto owner = play(sim, "/h264-720p", RtspParser::kTransportTcp, kWrong);
    ASSERT_TRUE(runUntil([&] { return owner->accessDenied == 1; }, 20s, "access denied"));
    // The client's denial and the simulator's log are separate sources, so the log is given time
    // to show the third request.
    ASSERT_TRUE(runUntil([&] { return sim.exchanges().size() >= 3; }, 5s, "the exchange log"));
    const auto exchanges = sim.exchanges();
    // An exact count, because a fourth request would be another attempt with the same wrong
    // password. It also protects the indexed reads below.
    ASSERT_EQ(exchanges.size(), 3u) << describe(exchanges);
    EXPECT_EQ(exchanges[0].method, "OPTIONS");
    EXPECT_EQ(exchanges[1].method, "DESCRIBE");
    EXPECT_EQ(exchanges[1].auth, "none");
    EXPECT_EQ(exchanges[2].method, "DESCRIBE");
    EXPECT_EQ(exchanges[2].auth, GetParam());
    EXPECT_EQ(exchanges[2].status, 401);
    EXPECT_EQ(owner->sampleCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cameras, WrongPassword, testing::Values("basic", "digest"));

// ---- Session set-up ----

TEST_F(RtspCameraTest, TcpOnlyCameraRefusingUdpGetsTheInterleavedSetup) {
    CameraSimulator sim(options("none", RtspParser::kTransportTcp));
    ASSERT_TRUE(sim.started());
    // The client asks for UDP from a camera that offers only TCP.
    auto owner = play(sim, "/h264-720p", RtspParser::kTransportUdp);
    ASSERT_TRUE(runUntil([&] { return owner->sampleCount >= 10; }, 20s, "10 samples"));
    EXPECT_EQ(owner->parser().getTransportType(), RtspParser::kTransportTcp);
    // The samples must have come through the RTSP connection itself, with no datagram involved.
    EXPECT_EQ(owner->datagrams, 0);
    std::vector<int> setups;
    for (const auto& e : sim.exchanges())
        if (e.method == "SETUP") setups.push_back(e.status);
    // Status 461 means unsupported transport. The first SETUP gets it, the second succeeds, and
    // there must be no third.
    EXPECT_EQ(setups, (std::vector<int>{461, 200}));
}

TEST_F(RtspCameraTest, AudioFirstSessionSetsUpTheVideoTrack) {
    CameraSimulator sim(options("none", RtspParser::kTransportUdp));
    ASSERT_TRUE(sim.started());
    auto owner = play(sim, "/pcmu-h264", RtspParser::kTransportUdp);
    ASSERT_TRUE(runUntil([&] { return owner->sampleCount >= 10; }, 20s, "10 samples"));
    // Tracks count from 0, so the video that follows the audio track is stream=1.
    EXPECT_EQ(owner->parser().getSetupQuery(), "stream=1");
    std::vector<std::string> setups;
    for (const auto& e : sim.exchanges())
        if (e.method == "SETUP") setups.push_back(e.uri);
    // Comparing the full list also shows that no SETUP was sent for the audio track.
    EXPECT_EQ(setups, (std::vector<std::string>{sim.url("/pcmu-h264/stream=1")}));
    for (const auto& s : owner->samples) EXPECT_EQ(s->sampleType(), QNLib::stH264);
}

// The simulator ends a session 4 s after its last request (the client sends no RTCP); a client
// that keeps it alive goes on playing, one that does not stops. The kept session's pictures are
// the clock: 25 a second.
TEST_F(RtspCameraTest, KeepAliveHoldsAUdpSessionPastItsTimeout) {
    CameraSimulator sim(options("none", RtspParser::kTransportUdp));
    ASSERT_TRUE(sim.started());
    // One PLAY at a time: the GStreamer 1.22 server asserts when a second PLAY of a shared stream
    // comes while the first one is still starting it.
    auto kept = play(sim, "/h264-720p", RtspParser::kTransportUdp);
    kept->keepSamples = false;
    size_t keptPictures = 0;
    size_t keptAtSilentPicture = 0;
    // Counts pictures and not samples, since a picture may arrive as several samples and would
    // make the clock run fast.
    kept->onSample = [&](const QNLib::AutoVideoSample& s) { keptPictures += isPictureStart(s) ? 1 : 0; };
    ASSERT_TRUE(runUntil([&] { return kept->sampleCount > 0; }, 20s, "the first session's pictures"))
        << sim.log();
    auto silent = play(sim, "/h264-720p", RtspParser::kTransportUdp);
    silent->keepSamples = false;
    // Each sample of the silent session notes how far the kept one has come. If its last sample
    // arrives at 120 kept pictures, the silence has lasted 75 pictures once the kept count reaches
    // 195.
    silent->onSample = [&](const QNLib::AutoVideoSample&) { keptAtSilentPicture = keptPictures; };
    ASSERT_TRUE(runUntil([&] { return silent->sampleCount > 0; }, 20s, "the second session's pictures"))
        << sim.log();
    EXPECT_EQ(kept->socket()->getKeepAliveMethod(), "SET_PARAMETER");

    boost::asio::steady_timer timer(*io_);
    // Sends a keep-alive, then arms the timer to call itself again. The lambdas capture by
    // reference, so the timer and this function have to stay in place while a wait is pending.
    std::function<void()> tick = [&] {
        kept->sendKeepAlive();
        // At 1.5 s even one lost keep-alive leaves a gap of 3 s, still below the 4 s time-out.
        timer.expires_after(1500ms);
        timer.async_wait([&](const boost::system::error_code& ec) {
            if (!ec) tick();
        });
    };
    tick();
    // Taken after both sessions are playing, so pictures from the start-up do not count towards
    // the 12 s.
    const size_t keptAtStart = keptPictures;
    // 12 s of the kept session's pictures, the last 3 s of them without a picture of the other.
    EXPECT_TRUE(runUntil(
        [&] { return keptPictures >= keptAtStart + 300 && keptPictures >= keptAtSilentPicture + 75; }, 90s,
        "the kept session past the time-out and the silent one stopped"))
        << "kept " << keptPictures - keptAtStart << " pictures, " << keptPictures - keptAtSilentPicture
        << " since the silent session's last";
    // The cancelled wait completes with an error code, which keeps the handler from arming the
    // timer again.
    timer.cancel();

    int keepAlives = 0;
    for (const auto& e : sim.exchanges())
        if (e.method == "SET_PARAMETER" && e.status == 200) ++keepAlives;
    // Twelve seconds at 1.5 s apart make about eight keep-alives, so three leaves a wide margin.
    // Only those answered with 200 count, since a refused one shows no support for the method.
    EXPECT_GE(keepAlives, 3);
}

// The simulator's payloader has the SSRC it was given, which SETUP's reply announces.
TEST_F(RtspCameraTest, SetupAnnouncesTheStreamsSsrc) {
    auto opts = options("none", RtspParser::kTransportTcp);
    // The value is above 2147483647, so reading it into a signed 32-bit number would not give it
    // back.
    opts.insert(opts.end(), {"--ssrc", "3054198966"});
    CameraSimulator sim(opts);
    ASSERT_TRUE(sim.started());
    auto owner = play(sim, "/h264-720p", RtspParser::kTransportTcp);
    ASSERT_TRUE(runUntil([&] { return owner->sampleCount >= 10; }, 20s, "10 samples"));
    EXPECT_EQ(owner->parser().getSsrc(), 3054198966u);
}

TEST_F(RtspCameraTest, Tcp1080pArrivesWithoutLoss) {
    CameraSimulator sim(options("none", RtspParser::kTransportTcp));
    ASSERT_TRUE(sim.started());
    // Capturing starts before the client does, so a loss reported in the first moments is seen
    // too.
    QNTest::StderrCapture captured;
    auto owner = play(sim, "/h264-1080p", RtspParser::kTransportTcp);
    owner->keepSamples = false;
    size_t pictures = 0;
    owner->onSample = [&](const QNLib::AutoVideoSample& s) {
        if (isPictureStart(s)) ++pictures;
    };
    ASSERT_TRUE(runUntil([&] { return owner->isPlaying(); }, 20s, "PLAY"));
    ASSERT_TRUE(runUntil([&] { return pictures >= 50; }, 60s, "50 pictures"));
    const std::string err = captured.text();
    // TCP itself drops nothing, so a gap in the sequence numbers would point to interleaved data
    // that was misread or thrown away on the way to the depacketiser.
    EXPECT_EQ(err.find("rtp lost"), std::string::npos) << err;
}

// ---- Output ----

struct DumpCase {
    std::string mount;
    int transport;
};

TEST_F(RtspCameraTest, DumpsDecodeCleanly) {
    // One simulator per transport, because the same mounts are played over UDP and TCP at the same
    // time.
    CameraSimulator udp(options("none", RtspParser::kTransportUdp));
    CameraSimulator tcp(options("none", RtspParser::kTransportTcp));
    ASSERT_TRUE(udp.started() && tcp.started());
    const std::vector<DumpCase> cases = {{"/h264-720p", RtspParser::kTransportUdp},
                                         {"/h264-720p", RtspParser::kTransportTcp},
                                         {"/h264-720p-stap", RtspParser::kTransportUdp},
                                         {"/h264-720p-stap", RtspParser::kTransportTcp}};
    std::vector<std::shared_ptr<QNTest::RtspTestOwner>> owners;
    // Clients are added in the order of the cases; the loop over the dumps relies on owners[i]
    // belonging to cases[i].
    for (const auto& c : cases)
        owners.push_back(play(c.transport == RtspParser::kTransportUdp ? udp : tcp, c.mount, c.transport));
    auto jpeg = play(tcp, "/jpeg", RtspParser::kTransportTcp);
    ASSERT_TRUE(runUntil(
        [&] {
            return jpeg->isPlaying() &&
                   std::all_of(owners.begin(), owners.end(), [](auto& o) { return o->isPlaying(); });
        },
        20s, "all playing"))
        << udp.log() << tcp.log();
    // Two key pictures in every dump, ten pictures of the JPEG stream.
    const auto keyPictures = [](const QNTest::RtspTestOwner& owner) {
        // Both conditions are needed: the first leaves out ordinary pictures, the second any
        // key-frame sample that is not a first slice, so each key picture counts once.
        return std::count_if(owner.samples.begin(), owner.samples.end(),
                             [](const auto& s) { return s->isKeyFrame() && isPictureStart(s); });
    };
    // A second key picture means that the dump spans at least one full run of pictures from one
    // key picture to the next.
    ASSERT_TRUE(runUntil(
        [&] {
            return jpeg->samples.size() >= 10 &&
                   std::all_of(owners.begin(), owners.end(), [&](auto& o) { return keyPictures(*o) >= 2; });
        },
        60s, "two key pictures each"));

    QNTest::TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].mount + (cases[i].transport == RtspParser::kTransportUdp ? " udp" : " tcp"));
        const auto& samples = owners[i]->samples;
        const auto path = dir.path() / ("dump" + std::to_string(i) + ".h264");
        // An empty dump would give the decoder nothing to complain about, so its size is checked
        // first.
        ASSERT_GT(QNTest::writeAnnexB(samples, path), 0u);
        EXPECT_EQ(QNTest::decodeErrors(path), "");
        EXPECT_EQ(QNTest::probeSize(path), "1280x720");
        // Each key picture's first slice is an isKeyFrame sample; ffprobe counts the same pictures.
        const auto keys = keyPictures(*owners[i]);
        std::string frames;
        // ffprobe prints one line per frame, 1 for a key frame and 0 for the rest, without a
        // section name. Counting the character 1 in the output therefore counts the key frames.
        QNTest::runProgram({"ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v:0", "-show_entries",
                            "frame=key_frame", "-of", "csv=p=0", path.string()},
                           &frames);
        // Equal counts show that the client's key-frame marks agree with an independent reading of
        // the same bytes.
        EXPECT_EQ(keys, std::count(frames.begin(), frames.end(), '1'));
        EXPECT_GE(keys, 2);
    }

    ASSERT_GE(jpeg->samples.size(), 10u);
    tjhandle decoder = tjInitDecompress();
    ASSERT_NE(decoder, nullptr);
    // Three bytes per pixel: 640 * 480 * 3 = 921600. The buffer is reused for each picture, as
    // only the decoder's result matters.
    std::vector<unsigned char> rgb(640 * 480 * 3);
    for (const auto& s : jpeg->samples) {
        ASSERT_EQ(s->sampleType(), QNLib::stJPEG);
        // A pitch of 0 means tightly packed rows, 1920 bytes each here, which is what the buffer
        // was sized for.
        EXPECT_EQ(tjDecompress2(decoder, s->getData(), static_cast<unsigned long>(s->getSize()), rgb.data(),
                                640, 0, 480, TJPF_RGB, 0),
                  0)
            << tjGetErrorStr2(decoder);
        // The size the sample reports has to match the stream's, independently of the dimensions
        // given to the decoder.
        EXPECT_EQ(s->getWidth(), 640);
        EXPECT_EQ(s->getHeight(), 480);
    }
    tjDestroy(decoder);
}

}  // namespace
