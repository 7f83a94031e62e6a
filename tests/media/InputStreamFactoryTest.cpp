// The input-stream factory: the stream class of each request mode and RTSP engine, the
// "request.mode" error, and the settings it works out for RTSP streams.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "QNLib/Network/InputStreams/InputStreamFactory.h"
#include "QNLib/Network/InputStreams/JpegFileInputStream.h"
#include "QNLib/Network/InputStreams/JpegPollInputStream.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "QNLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "tests/media/StreamTestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Network::InputStreams;

constexpr ParamName kRtspPortOfUrl = static_cast<ParamName>(96);

class InputStreamFactoryTest : public QNTest::StreamFixture {};

std::string classOf(const IInputStreamPtr& stream) {
    if (std::dynamic_pointer_cast<UrlLoaderInputStream>(stream)) return "UrlLoaderInputStream";
    if (std::dynamic_pointer_cast<JpegPollInputStream>(stream)) return "JpegPollInputStream";
    if (std::dynamic_pointer_cast<JpegFileInputStream>(stream)) return "JpegFileInputStream";
    if (std::dynamic_pointer_cast<RtspInputStream>(stream)) return "RtspInputStream";
    if (std::dynamic_pointer_cast<FfmpegInputStream>(stream)) return "FfmpegInputStream";
    return "?";
}

TEST_F(InputStreamFactoryTest, TheModeAndTheEnginePickTheStream) {
    struct Case {
        int mode;
        const char* engine;  // RtspDriver (300) on the camera; nullptr: not set
        const char* stream;  // the class, or "request.mode" for the error
    };
    const Case cases[] = {
        {RequestMode::Stream, nullptr, "UrlLoaderInputStream"},
        {RequestMode::One, nullptr, "JpegPollInputStream"},
        {RequestMode::Rtp, nullptr, "RtspInputStream"},
        {RequestMode::Rtp, "0", "RtspInputStream"},
        {RequestMode::Rtp, "1", "FfmpegInputStream"},
        {RequestMode::Rtp, "2", "RtspInputStream"},
        {RequestMode::Rtp, "Live555", "RtspInputStream"},
        {RequestMode::Tcp, nullptr, "request.mode"},
        {RequestMode::JpegFile, nullptr, "JpegFileInputStream"},
        {9, nullptr, "request.mode"},
        {0, nullptr, "request.mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + (c.engine ? c.engine : "-"));
        AutoContainer camera = Container::create();
        if (c.engine) camera->setParam(RtspDriver, c.engine);
        HttpApiRequest r;
        r.url = c.mode == RequestMode::Rtp ? "rtsp://127.0.0.1:554/live" : "http://127.0.0.1/x";
        r.mode = c.mode;
        if (std::string(c.stream) == "request.mode") {
            try {
                InputStreamFactory::createInputStream(delegate_, camera.get(), r);
                ADD_FAILURE() << "no error";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "request.mode");
            }
            continue;
        }
        const IInputStreamPtr stream = InputStreamFactory::createInputStream(delegate_, camera.get(), r);
        EXPECT_EQ(classOf(stream), c.stream);
        EXPECT_FALSE(stream->isRunning());
        stream->close();
    }
    // The camera graph's form names the engine itself, ahead of the camera's own setting.
    InitStreamParams p = params(HttpApiRequest());
    p.request.url = "rtsp://127.0.0.1/live";
    p.request.mode = RequestMode::Rtp;
    p.rtspEngine = "1";
    camera_->setParam(RtspDriver, "0");
    const IInputStreamPtr stream = InputStreamFactory::createInputStream(p);
    EXPECT_EQ(classOf(stream), "FfmpegInputStream");
    stream->close();

    p.delegate.reset();
    EXPECT_THROW(InputStreamFactory::createInputStream(p), std::invalid_argument);
}

// The default engine stands in for a library that set up every track of the SDP; "2" is the own
// client as it was, video only.
TEST_F(InputStreamFactoryTest, EveryOwnClientEngineButTwoSetsUpTheSound) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {nullptr, true}, {"0", true}, {"Live555", true}, {"2", false}};
    for (const auto& [engine, audio] : cases) {
        SCOPED_TRACE(engine ? engine : "-");
        AutoContainer camera = Container::create();
        if (engine) camera->setParam(RtspDriver, engine);
        HttpApiRequest r;
        r.url = "rtsp://127.0.0.1:554/live";
        r.mode = RequestMode::Rtp;
        const auto stream = std::dynamic_pointer_cast<RtspInputStream>(
            InputStreamFactory::createInputStream(delegate_, camera.get(), r));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->setsUpAudio(), audio);
        stream->close();
    }
}

TEST_F(InputStreamFactoryTest, RtspSettingsTakeTheUrlPortAndTransport) {
    struct Case {
        const char* port96;
        const char* port86;
        const char* transport;
        int port;
        int transportType;
    };
    const Case cases[] = {
        {nullptr, "8554", "TCP", 8554, 2}, {"10554", "8554", "UDP", 10554, 1},
        {nullptr, nullptr, "tcp", 0, 1},   {nullptr, "554", nullptr, 554, 1},
        {"", "554", "HTTP", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port96 ? c.port96 : "-") + " " + (c.port86 ? c.port86 : "-"));
        // The values are inherited: they sit on the camera's parent.
        AutoContainer parent = Container::create();
        AutoContainer camera = Container::create(parent.get());
        if (c.port96) parent->setParam(kRtspPortOfUrl, c.port96);
        if (c.port86) parent->setParam(PortRTSP, c.port86);
        if (c.transport) parent->setParam(TransportProtocol, c.transport);
        parent->setParam(UserName, "admin");
        parent->setParam(Password, "p@ss:w%rd");
        camera->setParam(Address, "10.0.0.7");
        InitStreamParams p = params(HttpApiRequest());
        p.camera = camera;
        p.request.url = "rtsp://{3}:{86}/live";
        const RtspStreamSettings s = InputStreamFactory::rtspSettings(p);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.transport, c.transportType);
        EXPECT_EQ(s.credentials.user, "admin");
        EXPECT_EQ(s.credentials.passw, "p@ss:w%rd");
        EXPECT_EQ(s.url.rfind("rtsp://10.0.0.7:", 0), 0u);
        EXPECT_EQ(s.ioService, io_);
    }
}

}  // namespace
