// RTSP camera types against GStreamer's RTSP server: the stream URL each type's request 101 expands
// to opens in ffprobe as an H.264 stream, for a path with a query, a path holding the credentials
// and the generic type's whole stream URL.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace QNLib {
namespace {

// What ffprobe says the first video stream at the URL is; its errors when it cannot say.
std::string probeVideoCodec(const std::string& url) {
    const std::string command =
        "/usr/bin/timeout 30 /usr/bin/ffprobe -v error -rtsp_transport tcp -select_streams v:0 "
        "-show_entries stream=codec_name -of default=nw=1:nk=1 '" +
        url + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
    return output;
}

std::string streamUrlOf(const char* typeId, const Container* camera) {
    const IHttpApi* api = DeviceApiFactory::getApi(typeId);
    EXPECT_NE(api, nullptr) << typeId;
    HttpApiRequest request;
    if (api == nullptr || !api->getRequest(arGetJpeg, request)) return {};
    EXPECT_EQ(request.mode, RequestMode::Rtp) << typeId;
    return Container::expandTemplate(camera, request.url);
}

TEST(RtspModelPeer, ExpandedStreamUrlsOpenAsH264) {
    registerDeviceTypes();
    QNTest::PeerProcess server(
        {"/usr/bin/python3", (QNTest::sourceDir() / "tests/devices/rtsp_model_peer.py").string(), "--mount",
         "/cam/realmonitor", "--mount", "/0/admin:secret/main", "--mount", "/generic/stream"});
    const std::string ready = server.readLine(std::chrono::seconds(30));
    ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
    const std::string port = ready.substr(6);

    struct Case {
        const char* typeId;
        const char* userName;
        const char* password;
        std::string streamUri;
        std::string expected;
    };
    const Case cases[] = {
        {"RTSP.Dahua | H.264", "", "", "",
         "rtsp://127.0.0.1:" + port + "/cam/realmonitor?channel=0&subtype=0"},
        {"RTSP.Fullview | IP-D-H1834 H.264", "admin", "secret", "",
         "rtsp://127.0.0.1:" + port + "/0/admin:secret/main"},
        {RtspIpCamera::kTypeId, "", "", "rtsp://127.0.0.1:" + port + "/generic/stream",
         "rtsp://127.0.0.1:" + port + "/generic/stream"},
    };
    for (const auto& c : cases) {
        AutoContainer camera = Container::create();
        camera->setParam(Address, "127.0.0.1");
        camera->setParam(PortRTSP, port);
        if (*c.userName != '\0') camera->setParam(UserName, c.userName);
        if (*c.password != '\0') camera->setParam(Password, c.password);
        if (!c.streamUri.empty()) camera->setParam(StreamUri, c.streamUri);
        const std::string url = streamUrlOf(c.typeId, camera.get());
        EXPECT_EQ(url, c.expected) << c.typeId;
        EXPECT_EQ(probeVideoCodec(url), "h264\n") << c.typeId << " at " << url;
    }
}

}  // namespace
}  // namespace QNLib
