// Every request of the recorder's own device type against the real headless recorder, as a
// viewer forms them: vistrel-recorder on a fresh data folder with its RTSP server, the camera
// simulator as its camera, and a recorder container that signs in with the local access token
// read from the program's shared-memory object. Each request is expanded from the type's template
// and sent through the loader factory; the replies are read by Python's json, TurboJPEG, the own
// stream's reader and the RTSP client, and kept in the reply ledger. One run serves the cases, in
// order: the writes, the camera list read back, every GET, the other writes, hostile ids, and the
// removals.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/QunellNvrApi.h"
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QNLib/Network/InputStreams/InputStreamFactory.h"
#include "QNLib/Network/InputStreams/MultipartReader.h"
#include "QNLib/Util/QNLocalAssessClient.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/RecorderProgram.h"
#include "tests/api/ReplyLedger.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/support/TestSupport.h"

namespace QNLib {
namespace {

namespace pt = boost::property_tree;
using namespace std::chrono_literals;
using Network::Client::ConfiguredLoaderFactory;
using Network::Client::IUrlLoaderPtr;

constexpr ParamName kSpeed = static_cast<ParamName>(85);
constexpr ParamName kSpanCount = C;  // 103
constexpr ParamName kPushToken = D;  // 104
const char* const kCameraPassword = "yard-camera-pw";
const char* const kUserPassword = "viewer-pw-77";

// One reply: the status, the body, and the body's "success" and "message" when it is JSON.
struct Reply {
    int status = 0;
    std::string body;
    std::string success;
    std::string message;
    bool json = false;
};

// "2014-05-01T12:00:00Z": a time for the requests' {23}, whole seconds.
std::string requestTime(double reftime) {
    std::string text = Util::ReftimeTo3339Z(reftime);
    if (const size_t dot = text.find('.'); dot != std::string::npos) text = text.substr(0, dot) + "Z";
    return text;
}

// The width and height of a JPEG that TurboJPEG decodes whole; 0 and 0 when it does not.
std::pair<int, int> decodedJpegSize(const std::string& bytes) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned long size = bytes.size();
    std::pair<int, int> out{0, 0};
    if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colourspace) == 0 &&
        width > 0) {
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
        if (tjDecompress2(handle, data, size, pixels.data(), width, 0, height, TJPF_RGB, 0) == 0)
            out = {width, height};
    }
    tjDestroy(handle);
    return out;
}

// The bodies Python's json cannot read, one a line with its reason; "" when it reads all.
std::string bodiesPythonCannotRead(const std::vector<std::string>& bodies,
                                   const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < bodies.size(); ++i)
        std::ofstream(folder / std::to_string(i), std::ios::binary) << bodies[i];
    return QNTest::commandOutput(
        "/usr/bin/python3 -c 'import json, os, sys\n"
        "for n in os.listdir(sys.argv[1]):\n"
        "    try: json.loads(open(os.path.join(sys.argv[1], n), \"rb\").read())\n"
        "    except Exception as e: print(n, e)' '" +
        folder.string() + "' 2>&1");
}

// The program's run and the ids the cases hand on to each other.
struct ProgramRun {
    std::unique_ptr<QNTest::TempDir> dir;
    QNTest::SimulatorProcess simulator;
    std::unique_ptr<QNTest::RecorderProgram> program;
    int rtspPort = 0;
    std::string token;
    AutoContainer recorder = Container::create();
    int cameraId = 0, userId = 0, scheduleId = 0, mapId = 0, storageId = 0, eventId = 0;
    std::string jpeg;  // the map picture sent
    std::vector<std::string> jsonBodies;

    ~ProgramRun() {
        if (program) program->stop();
        recorder->releaseChildren(true);
    }
};

ProgramRun* run = nullptr;

// The RTSP port the program printed; 0 without one.
int printedRtspPort(const std::string& output) {
    const size_t at = output.find("rtsp://HOST:");
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 12);
}

class QunellRecorderTest : public QNTest::LoaderFixture {
protected:
    static void SetUpTestSuite() {
        run = new ProgramRun;
        ASSERT_TRUE(run->simulator.start());
        // The RTSP server takes HTTPS + 1 unless another test holds it; request 129 names that
        // port, so a start that moved up is given up for one on a fresh folder.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (run->program) run->program->stop();
            run->dir = std::make_unique<QNTest::TempDir>();
            run->program = std::make_unique<QNTest::RecorderProgram>(
                QN_RECORDER_PROGRAM, run->dir->path(),
                std::vector<std::string>{"--rtsp-port", "auto", "--probe-target", "127.0.0.1:9",
                                         "--probe-listen-port", "0"});
            ASSERT_TRUE(run->program->start()) << run->program->output;
            run->rtspPort = printedRtspPort(run->program->output);
            if (run->rtspPort != 0 && run->rtspPort == run->program->httpsPort + 1) break;
            run->rtspPort = 0;
        }
        ASSERT_NE(run->rtspPort, 0) << "the RTSP server never took HTTPS + 1: " << run->program->output;
        // As the viewer reads it: from the program's own shared-memory object.
        run->token = LocalAssessClient::readToken(run->program->tokenObject());
        ASSERT_EQ(run->token, run->program->token);

        Container* recorder = run->recorder.get();
        recorder->setApi(QunellNvrApi::instance());
        recorder->setParam(Protocol, "https");
        recorder->setParam(Address, "127.0.0.1");
        recorder->setParamInt(Port, run->program->httpsPort);
        recorder->setParam(UserName, "admin");
        recorder->setParam(Password, run->token);

        const std::string picture = (run->dir->path() / "map.jpg").string();
        ASSERT_EQ(
            QNTest::runCommand({"/usr/bin/timeout", "60", "/usr/bin/ffmpeg", "-loglevel", "error", "-f",
                                "lavfi", "-i", "testsrc=size=320x240:rate=1", "-frames:v", "1", picture}),
            0);
        const std::vector<unsigned char> bytes = QNTest::readBytes(picture);
        run->jpeg.assign(bytes.begin(), bytes.end());
    }
    static void TearDownTestSuite() {
        delete run;
        run = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(run, nullptr);
        ASSERT_NE(run->rtspPort, 0);
    }

    static HttpApiRequest templateOf(int id) {
        HttpApiRequest templ;
        EXPECT_TRUE(QunellNvrApi::instance()->getRequest(id, templ)) << id;
        return templ;
    }

    // A request container under the recorder container (it inherits the address and the token).
    static Container* item(int id) {
        Container* container = run->recorder->addNewChild();
        if (id != 0) container->setParamInt(Id, id);
        return container;
    }

    // Sends the template for the container through the loader factory and waits for the reply.
    Reply send(const HttpApiRequest& templ, Container* container) {
        auto delegate = std::make_shared<QNTest::RecordingDelegate>();
        if (!templ.body.empty()) QNTest::keepSecretsOfRequest(templ.body);
        ConfiguredLoaderFactory factory(templ, container);
        const IUrlLoaderPtr loader = factory.createLoader(delegate, 0, nullptr);
        Reply reply;
        if (!loader) {
            ADD_FAILURE() << "no loader for " << templ.url;
            return reply;
        }
        EXPECT_TRUE(runUntil([&] { return delegate->finished(); }, 120s, "the reply to " + templ.url));
        EXPECT_EQ(delegate->completed, 1) << templ.url << ": " << delegate->error.message();
        const std::string& response = delegate->response;
        const size_t end = response.find("\r\n\r\n");
        std::sscanf(response.c_str(), "HTTP/1.%*d %d", &reply.status);
        reply.body = end == std::string::npos ? std::string() : response.substr(end + 4);
        try {
            std::istringstream in(reply.body);
            pt::ptree tree;
            pt::read_json(in, tree);
            reply.json = true;
            reply.success = tree.get("success", "");
            reply.message = tree.get("message", "");
        } catch (const std::exception&) {
        }
        if (reply.json) run->jsonBodies.push_back(reply.body);
        QNTest::keepSecretsOfFile(run->program->configFile());
        QNTest::keepReply(reply.body, QNTest::ReplyReader::Administrator);
        return reply;
    }

    Reply request(int id, Container* container) { return send(templateOf(id), container); }

    // A write whose body is containerToJson of a container of its own (a camera, a user, ...),
    // sent for the request container as the viewer's request classes do: the body's container is
    // not the one the template expands against, whose chain gives the recorder's credentials.
    Reply writeContainer(int id, Container* container, const AutoContainer& body) {
        return write(id, container, QunellNvrApi::containerToJson(body.get(), false));
    }

    // A write whose body the caller made in place of the template's.
    Reply write(int id, Container* container, const std::string& body) {
        HttpApiRequest templ = templateOf(id);
        templ.body = body;
        return send(templ, container);
    }

    // Answered by the route's handler: no refusal, no missing route, no request it could not read.
    static void expectAnswered(int id, const Reply& reply) {
        EXPECT_EQ(reply.status, 200) << id << ": " << reply.body;
        EXPECT_NE(reply.message, "unexpected request") << id;
    }

    static void expectMessage(int id, const Reply& reply, const std::string& success,
                              const std::string& message) {
        expectAnswered(id, reply);
        EXPECT_EQ(reply.success, success) << id << ": " << reply.body;
        EXPECT_EQ(reply.message, message) << id << ": " << reply.body;
    }

    // The first object's "id" (or Id) of a JSON list reply.
    static int firstId(const Reply& reply, const char* key = "Id") {
        try {
            std::istringstream in(reply.body);
            pt::ptree tree;
            pt::read_json(in, tree);
            if (tree.empty()) return 0;
            return tree.begin()->second.get<int>(key, 0);
        } catch (const std::exception&) {
            return 0;
        }
    }

    // What a mode-1 request delivered before the loader was cancelled: the head of the own stream
    // (its H.264 media type) and a first part, or the whole reply when it was none.
    struct StreamStart {
        MediaTypePtr head;
        AutoVideoSample first;
        std::string received;
    };

    StreamStart openOwnStream(int id, Container* container) {
        const HttpApiRequest templ = templateOf(id);
        EXPECT_EQ(templ.mode, RequestMode::Stream) << id;
        auto delegate = std::make_shared<QNTest::RecordingDelegate>();
        StreamStart out;
        delegate->onReceived = [&](const IUrlLoaderPtr& loader) {
            if (out.first) return;
            const auto& data = loader->getResponseData();
            out.received.assign(reinterpret_cast<const char*>(data.data()), data.size());
            std::string boundary = loader->getBoundary();
            if (!out.head)
                out.head = Network::InputStreams::readStreamHead(data.data(), data.size(), boundary);
            if (!out.head) return;
            Network::InputStreams::MultipartReader reader(
                Network::InputStreams::MultipartReader::Framing::Parts, boundary);
            size_t consumed = 0;
            reader.read(data.data(), data.size(), consumed, [&](const AutoVideoSample& sample) {
                if (sample && sample->sampleType() == stH264) out.first = sample;
                return !out.first;
            });
            if (out.first) loader->cancel();
        };
        ConfiguredLoaderFactory factory(templ, container);
        const IUrlLoaderPtr loader = factory.createLoader(delegate, id, nullptr);
        EXPECT_TRUE(loader);
        if (!loader) return out;
        EXPECT_TRUE(runUntil([&] { return out.first || delegate->finished(); }, 120s, "a first part"))
            << id << ": " << out.received.substr(0, 400);
        loader->cancel();
        if (delegate->finished()) out.received = delegate->response;
        QNTest::keepReply(out.received, QNTest::ReplyReader::Administrator);
        return out;
    }

    // The own stream's head gives an H.264 media type, and a first part follows.
    void expectOwnStream(int id, Container* container) {
        const StreamStart stream = openOwnStream(id, container);
        ASSERT_TRUE(stream.head) << id << ": " << stream.received.substr(0, 400);
        EXPECT_TRUE(stream.head->isH264()) << id;
        EXPECT_EQ(stream.head->getWidth(), 640) << id;
        ASSERT_TRUE(stream.first) << id << ": " << stream.received.substr(0, 400);
        EXPECT_GT(stream.first->getSize(), 0) << id;
    }

    // H.264 samples of request 129 through the own RTSP client.
    void expectRtspSamples(Container* camera) {
        const HttpApiRequest templ = templateOf(arRtsp);
        EXPECT_EQ(templ.mode, RequestMode::Rtp);
        auto delegate = std::make_shared<QNTest::RtspStreamDelegate>();
        const auto stream =
            Network::InputStreams::InputStreamFactory::createInputStream(delegate, camera, templ);
        ASSERT_EQ(stream->start(), 0);
        EXPECT_TRUE(
            runUntil([&] { return delegate->samplesOf(stH264) > 0; }, 120s, "H.264 samples over RTSP"));
        stream->close();
        EXPECT_GT(delegate->samplesOf(stH264), 0);
    }
};

// The writes first, each with the container's JSON as its body: a camera on the simulator, a
// user, a schedule and a map with its picture, then their updates.
TEST_F(QunellRecorderTest, WritesAreAnsweredByTheirHandlers) {
    AutoContainer camera = Container::create();
    camera->setParam(Name, "Yard");
    camera->setParam(DeviceType, " IpCamera.rtsp");
    camera->setParam(Address, "127.0.0.1");
    camera->setParamInt(PortRTSP, run->simulator.port());
    camera->setParam(StreamUri, run->simulator.url("/h264-640"));
    camera->setParam(UserName, "admin");
    camera->setParam(Password, kCameraPassword);
    Reply reply = writeContainer(133, item(0), camera);
    expectMessage(133, reply, "true", "camera is added");
    {
        std::istringstream in(reply.body);
        pt::ptree tree;
        pt::read_json(in, tree);
        run->cameraId = tree.get<int>("id", 0);
    }
    ASSERT_GT(run->cameraId, 0);

    AutoContainer user = Container::create();
    user->setParam(Name, "viewer1");
    user->setParam(Password, kUserPassword);
    user->setParamInt(Role, 1);
    reply = writeContainer(149, item(0), user);
    expectMessage(149, reply, "true", "user is added");

    AutoContainer schedule = Container::create();
    schedule->setParam(Name, "Nights");
    schedule->setParam(Schedule, std::string(24 * 7, '0'));
    reply = writeContainer(139, item(0), schedule);
    expectMessage(139, reply, "true", "schedule is added");

    AutoContainer map = Container::create();
    map->setParam(Name, "Site");
    reply = writeContainer(143, item(0), map);
    expectMessage(143, reply, "true", "map is created");

    run->userId = firstId(request(150, item(0)));
    const Reply schedules = request(140, item(0));
    {
        std::istringstream in(schedules.body);
        pt::ptree tree;
        pt::read_json(in, tree);
        for (const auto& [key, entry] : tree)
            if (entry.get("Name", "") == "Nights") run->scheduleId = entry.get<int>("Id", 0);
    }
    run->mapId = firstId(request(144, item(0)));
    ASSERT_GT(run->userId, 0);
    ASSERT_GT(run->scheduleId, 0);
    ASSERT_GT(run->mapId, 0);

    // The picture as the viewer's map sheet uploads it: one form part around the JPEG bytes, its
    // closing line without the two hyphens. The bytes alone, as the template's description reads,
    // are not a form: the handler finds no blank line (a JPEG holds NUL bytes before any).
    HttpApiRequest picture = templateOf(148);
    picture.body.clear();
    picture.bodyData.assign(run->jpeg.begin(), run->jpeg.end());
    expectMessage(148, send(picture, item(run->mapId)), "false", "no empty line");
    const std::string form =
        "--BoundaryMacClient\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"file.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
        run->jpeg + "\r\n--BoundaryMacClient\r\n";
    picture.bodyData.assign(form.begin(), form.end());
    expectMessage(148, send(picture, item(run->mapId)), "true", "image is updated");

    camera->setParam(Name, "Yard east");
    expectMessage(136, writeContainer(136, item(run->cameraId), camera), "true", "camera is updated");
    AutoContainer userUpdate = Container::create();
    userUpdate->setParamInt(Role, 0);
    expectMessage(152, writeContainer(152, item(run->userId), userUpdate), "true", "user is updated");
    AutoContainer scheduleUpdate = Container::create();
    scheduleUpdate->setParam(Name, "Nights and weekends");
    scheduleUpdate->setParam(Schedule, std::string(24 * 7, '1'));
    expectMessage(142, writeContainer(142, item(run->scheduleId), scheduleUpdate), "true",
                  "schedule is updated");
    expectMessage(146, write(146, item(run->mapId), R"({"Name": "Site 2", "children": []})"), "true",
                  "map is updated");
}

// The camera list read back (134) into a parent: the created camera with its Id, Name and
// DeviceType and no Password; its child drives a further request (161).
TEST_F(QunellRecorderTest, ParsedCameraListDrivesFurtherRequests) {
    const Reply list = request(134, item(0));
    expectAnswered(134, list);
    Container* parent = item(0);
    std::string error;
    ASSERT_EQ(QunellNvrApi::parseCameraList(list.body, parent, error), 0) << error << list.body;
    ASSERT_EQ(parent->getChildrenCount(), 1) << list.body;
    Container* camera = parent->getChildAt(0);
    EXPECT_EQ(camera->getParamInt(Id, false), run->cameraId);
    EXPECT_EQ(camera->getParam(Name, false), "Yard east");
    EXPECT_EQ(camera->getParam(DeviceType, false), " IpCamera.rtsp");
    EXPECT_FALSE(camera->hasParam(Password, false));
    EXPECT_EQ(list.body.find(kCameraPassword), std::string::npos);
    ASSERT_EQ(camera->getApi(), QunellNvrApi::instance());  // through the recorder container

    const Reply status = request(161, camera);
    expectAnswered(161, status);
    EXPECT_NE(status.body.find("\"addressState\""), std::string::npos) << status.body;
}

// Every GET template, with real ids: the camera's, the user's, the schedule's, the map's, the
// storage's, an event's from 113, a preset made by hand under the camera, and times around the
// first segment written.
TEST_F(QunellRecorderTest, EveryGetIsAnswered) {
    // The recording's first span, once it reaches 50 s: only a segment closed at its one-minute
    // roll makes one that long (one closed early, when the camera's update above restarted it,
    // is shorter and may go), so its start + 2 s plays.
    Container* camera = item(run->cameraId);
    camera->setParam(StartTime, "2000-01-01T00:00:00Z");
    camera->setParamInt(EndTime, 2000000000);
    double first = NAN;
    for (const auto deadline = std::chrono::steady_clock::now() + 300s;; QNTest::runFor(*io_, 1s)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no recording of 50 s";
        const Reply info = request(108, camera);
        try {
            std::istringstream in(info.body);
            pt::ptree tree;
            pt::read_json(in, tree);
            const auto spans = tree.get_child_optional("segments");
            if (!spans || spans->empty()) continue;
            const double start = Util::parse3339(spans->begin()->second.get<std::string>("start"));
            const double end = Util::parse3339(spans->begin()->second.get<std::string>("end"));
            if (end - start < 50) continue;
            first = start;
            break;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << ": " << info.body;
        }
    }
    ASSERT_FALSE(std::isnan(first));
    camera->setParam(StartTime, requestTime(first + 2));
    camera->setParamInt(EndTime, 20);
    camera->setParamDouble(kSpeed, 1.0);
    camera->setParamInt(kSpanCount, 10);
    camera->setParamInt(Width, 320);
    camera->setParamInt(Height, 240);

    const Reply events = request(113, item(0));
    expectAnswered(113, events);
    run->eventId = firstId(events, "id");
    ASSERT_GT(run->eventId, 0) << events.body;
    Container* fromEvent = item(0);
    fromEvent->setParamInt(EventId, run->eventId);
    run->storageId = firstId(request(137, item(0)));
    ASSERT_GT(run->storageId, 0);
    Container* preset = camera->addNewChild();
    preset->setParamInt(Id, 1);
    preset->setParam(Name, "Door");
    Container* type = item(0);
    type->setParam(Id, " IpCamera.rtsp");

    enum class Kind { Json, Jpeg, OwnStream, Rtsp };
    struct GetCase {
        std::vector<int> ids;
        Container* container;
        Kind kind;
    };
    Container* recorder = item(0);
    const GetCase cases[] = {
        {{0, 1, 113, 130, 134, 137, 140, 144, 150, 156, 160, 163, 165, 167, 168, 173, 178},
         recorder,
         Kind::Json},
        {{108, 109, 111, 112, 132, 161, 169, 176, 223}, camera, Kind::Json},
        {{200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210}, camera, Kind::Json},
        {{212, 213, 214, 215, 216, 217, 218, 219, 220, 221}, camera, Kind::Json},
        {{114}, fromEvent, Kind::Json},
        {{131}, type, Kind::Json},
        {{222}, preset, Kind::Json},
        {{102}, camera, Kind::Jpeg},
        {{126}, item(run->eventId), Kind::Jpeg},
        {{147}, item(run->mapId), Kind::Jpeg},
        {{101, 107}, camera, Kind::OwnStream},
        {{129}, item(run->cameraId), Kind::Rtsp},
    };
    std::set<int> covered;
    for (const GetCase& c : cases) {
        for (const int id : c.ids) {
            covered.insert(id);
            const HttpApiRequest templ = templateOf(id);
            EXPECT_EQ(templ.getMethodName(), "GET") << id;
            if (c.kind == Kind::OwnStream) {
                expectOwnStream(id, c.container);
                continue;
            }
            if (c.kind == Kind::Rtsp) {
                expectRtspSamples(c.container);
                continue;
            }
            EXPECT_EQ(templ.mode, RequestMode::One) << id;
            const Reply reply = request(id, c.container);
            expectAnswered(id, reply);
            if (c.kind == Kind::Json) {
                EXPECT_TRUE(reply.json) << id << ": " << reply.body;
            } else {
                const auto [width, height] = decodedJpegSize(reply.body);
                EXPECT_GT(width, 0) << id << " is no JPEG TurboJPEG decodes";
                if (id == 102) {
                    EXPECT_EQ(std::pair(width, height), std::pair(320, 240));
                }
                if (id == 147) {
                    EXPECT_TRUE(reply.body == run->jpeg) << "the map picture came back changed";
                }
            }
        }
    }
    // Every GET of the table is here.
    for (int id = 0; id <= 400; ++id) {
        HttpApiRequest templ;
        if (id == arRootProbe || !QunellNvrApi::instance()->getRequest(id, templ)) continue;
        EXPECT_EQ(templ.getMethodName() == "GET", covered.count(id) == 1) << id;
    }
    EXPECT_EQ(bodiesPythonCannotRead(run->jsonBodies, run->dir->path() / "replies"), "");
}

// The other writes, each answered by its handler; the removal of recorded video comes last.
TEST_F(QunellRecorderTest, OtherWritesAreAnsweredByTheirHandlers) {
    AutoContainer storage = Container::create();
    storage->setParamInt(IsRecording, 1);
    expectMessage(138, writeContainer(138, item(run->storageId), storage), "true", "storage is updated");
    expectMessage(157, write(157, item(0), "{}"), "true", "system is updated");
    expectMessage(158, write(158, item(0), ""), "true", "update is pending");
    // The template names an import, but the system resource updates only "system" and "cloud".
    expectMessage(159, write(159, item(0), "{}"), "false", "expected resource: system");

    AutoContainer account = Container::create();
    account->setParam(Address, "127.0.0.1");
    account->setParamInt(Port, 9);  // nothing listens: the test mail fails at once
    const Reply mail = writeContainer(162, item(0), account);
    expectAnswered(162, mail);
    EXPECT_EQ(mail.success, "false") << mail.body;
    EXPECT_EQ(mail.message.rfind("Could not send the email.", 0), 0u) << mail.body;
    expectMessage(164, writeContainer(164, item(0), account), "true", "The Account is updated.");
    expectMessage(166, writeContainer(166, item(0), account), "true", "The Account is updated.");

    Container* camera = item(run->cameraId);
    expectMessage(170, write(170, camera, R"({"children": [{"Points": "0,0;100,0;100,100"}]})"), "true",
                  "The Polygons are updated.");
    expectMessage(171, request(171, camera), "true", "The Polygons are removed.");
    expectMessage(172, writeContainer(172, item(0), Container::create()), "false",
                  "Could not create Pairing Code");
    AutoContainer tokens = Container::create();
    tokens->setParam(Token, "cloud-account-token");
    tokens->setParam(R, "storage-refresh-token");
    expectMessage(174, writeContainer(174, item(0), tokens), "true", "The Token is updated.");
    expectMessage(175, request(175, item(0)), "true", "The Token is removed.");
    expectMessage(177, write(177, camera, R"({"CloudUploadMode": 1})"), "false",
                  "Could not update Cloud Configuration");  // no cloud link

    // A push token is the user's: sent as the user viewer1, now an administrator.
    AutoContainer asUser = Container::create();
    asUser->copyAllParams(run->recorder.get());
    asUser->setParam(UserName, "viewer1");
    asUser->setParam(Password, kUserPassword);
    Container* device = asUser->addNewChild();
    device->setParam(kPushToken, "0a1b2c3d4e5f");
    expectMessage(224, request(224, device), "true", "user is updated");
    asUser->releaseChildren(true);

    Container* window = item(run->cameraId);
    const double now = Util::Time::now().toReftime();
    window->setParam(StartTime, requestTime(now - 24 * 3600));
    window->setParam(EndTime, requestTime(now - 23 * 3600));
    expectMessage(110, request(110, window), "true", "Requested video is removed.");
}

// Ids holding blanks, CR LF, "#" or a lone "%" reach the recorder encoded, on one request line;
// "/", "?", "&", "=" and "%XX" pass as they are and reach another path or query of the same
// recorder. What it answers is written to the test's output.
TEST_F(QunellRecorderTest, HostileIdsNeverSplitTheRequestLine) {
    struct HostileCase {
        int request;
        std::string id;
    };
    const std::string camera = std::to_string(run->cameraId);
    const HostileCase cases[] = {
        {161, camera + " 2\r\nX-Injected: 1"},
        {161, camera + "#fragment"},
        {161, camera + "%zz"},
        {161, camera + "%2F2"},
        {161, "../../devices"},
        {161, camera + "/../999"},
        {108, camera + "?oldest=1&x="},
        {131, "JPEG.A-Link | IPC1 (JPEG)"},
        {222, "1&cmd=continuousStop"},
    };
    for (const HostileCase& c : cases) {
        Container* container = c.request == 222 ? item(run->cameraId)->addNewChild() : item(0);
        container->setParam(Id, c.id);
        container->setParam(StartTime, "2000-01-01T00:00:00Z");
        container->setParamInt(EndTime, 60);
        const HttpApiRequest templ = templateOf(c.request);
        const std::string uri = Network::Client::expandRequestTemplate(templ, container).uri;
        EXPECT_EQ(uri.find_first_of(" \r\n#"), std::string::npos) << uri;
        const Reply reply = send(templ, container);
        EXPECT_EQ(reply.status, 200) << uri << ": " << reply.body;
        EXPECT_TRUE(reply.json) << uri << ": " << reply.body;
        std::string shown;
        for (const char ch : c.id)
            shown += ch == '\r' ? std::string("\\r") : ch == '\n' ? std::string("\\n") : std::string(1, ch);
        std::string answer = reply.message.empty() ? reply.body.substr(0, 80) : reply.message;
        std::replace(answer.begin(), answer.end(), '\n', ' ');
        std::printf("hostile id, request %d, \"%s\": %s -> %s %s\n", c.request, shown.c_str(), uri.c_str(),
                    reply.success.c_str(), answer.c_str());
    }
    // The recorder goes on and lost nothing.
    const Reply list = request(134, item(0));
    EXPECT_NE(list.body.find("\"Yard east\""), std::string::npos) << list.body;
}

// Last: the removals, and the lists without what they removed.
TEST_F(QunellRecorderTest, RemovalsAreAnsweredByTheirHandlers) {
    expectMessage(135, request(135, item(run->cameraId)), "true", "camera is deleted");
    expectMessage(151, request(151, item(run->userId)), "true", "user is deleted");
    expectMessage(141, request(141, item(run->scheduleId)), "true", "schedule is deleted");
    expectMessage(145, request(145, item(run->mapId)), "true", "map is removed");
    EXPECT_EQ(request(134, item(0)).body.find("\"Yard east\""), std::string::npos);
    EXPECT_EQ(request(150, item(0)).body.find("\"viewer1\""), std::string::npos);
    EXPECT_EQ(request(144, item(0)).body.find("\"Site 2\""), std::string::npos);
}

}  // namespace
}  // namespace QNLib
