// Camera control through the API, against real peers: PTZ moves and presets reaching the camera
// simulator's HTTP side (a camera type defined in JSON, tests/api/data/ptz-camera.json, whose
// request paths begin with the camera's Comment: "ptz" paths are answered, "hold" paths held
// open), motion areas stored as sent, the cameras found by the UDP search protocol against the
// discovery tests' responder, and the rights of a read-only user over all of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/DynamicJson/QNDynamicJsonApiColl.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/HttpServer/CRUD/AutodetectReply.h"
#include "QNLib/Network/Discovery/CameraDiscoveryManager.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/HttpCameraSimulator.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace QNLib;

// simulator() starts its peer with this user and password and addPtzCamera() stores the same pair
// in the camera record. The two must stay equal, since a 200 in the simulator's log is the tests'
// evidence that the record's credentials were sent.
constexpr const char* kCameraUser = "ptz-user";
constexpr const char* kCameraPassword = "Ptz-Secret-3";
// The preset list of the JSON type's cameras.
constexpr const char* kPresets =
    "[{\n    \"Id\": \"2\",\n    \"Name\": \"Door\"\n}\n,{\n    \"Id\": \"5\",\n    \"Name\": \"Gate\"\n}\n]";

// Reads in binary mode so that the bytes come back unchanged. A file that cannot be opened gives
// an empty string, not an error, so a missing definition shows up later, when SetUp() looks for
// the camera type.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The JSON camera type of the tests, registered once (a second load drops the known name).
void registerPtzType() {
    // Static, so the file is read on the first call and the text outlives the call.
    static const std::string definition = slurp(QNTest::dataFile("api", "ptz-camera.json"));
    registerDeviceTypes();
    const Devices::DynamicJsonDefinition definitions[] = {{definition, false}};
    Devices::loadDynamicJsonCameras(definitions);
}

// The simulator starts on the first call and lives until the program ends. Its request log
// therefore runs on from one test to the next, which is why the tests note the log's size as a
// mark before they act and look at the lines from there on.
QNTest::HttpCameraSimulator& simulator() {
    // One for the whole program, with basic authentication.
    static QNTest::HttpCameraSimulator instance(
        {"--auth", "basic", "--user", kCameraUser, "--password", kCameraPassword});
    return instance;
}

// Drives the API with curl and checks two sides: the exact body that comes back, and the
// simulator's request log. The API answers that a command is queued before the camera has seen it,
// so the log has to be waited for with waitForRequest() and not read straight after the reply.
class ApiControlTest : public QNTest::ApiFixture {
protected:
    static void SetUpTestSuite() {
        // The Bonjour method finds no daemon here, whatever the machine runs.
        static QNTest::TempDir dir;
        // The directory is static so that it exists for as long as the variable names a path in
        // it. No socket is created there, and the last argument 1 replaces a value inherited from
        // the machine.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
        registerPtzType();
    }

    void SetUp() override {
        // The base fixture comes first, since the helpers below use its recorder_ and loop_. An
        // ASSERT that fails in here keeps the test body from running.
        QNTest::ApiFixture::SetUp();
        // Null here means that the JSON definition was not loaded or does not define this type
        // name.
        ASSERT_NE(DeviceApiFactory::getApi("Fixture.Ptz"), nullptr);
        ASSERT_GT(simulator().httpPort(), 0) << "the simulator did not start its HTTP side";
    }

    // A camera of the JSON type on the simulator; paths selects "ptz" (answered) or "hold".
    int addPtzCamera(const std::string& name, const std::string& paths) {
        // Fills a container as a client would and hands it to the recorder. The id is read back
        // from the same container after addCamera() has returned. The result is checked with
        // EXPECT because ASSERT needs a function that returns void.
        AutoContainer camera = Container::create();
        camera->setParam(DeviceType, "Fixture.Ptz");
        camera->setParam(Name, name);
        camera->setParam(Address, "127.0.0.1");
        camera->setParamInt(Port, simulator().httpPort());
        camera->setParam(Protocol, "http");
        camera->setParam(UserName, kCameraUser);
        camera->setParam(Password, kCameraPassword);
        camera->setParam(Comment, paths);
        std::string message;
        EXPECT_EQ(recorder_->addCamera(camera.get(), message), 0) << message;
        return camera->getParamInt(Id, false);
    }

    // The paths of the simulator's request lines from mark on, each with its status ("<path> 200"),
    // without the root probes that every (re)start of a camera's graph sends.
    static std::vector<std::string> requestsSince(size_t mark) {
        // Cuts the path and the status out of log lines by position. Index mark stays right
        // because the log only grows while a test runs. The result keeps the query, as in
        // "/ptz/preset?id=2 200".
        std::vector<std::string> out;
        const auto all = simulator().requests();
        for (size_t i = mark; i < all.size(); ++i) {
            const std::string& line = all[i];
            // The path begins after the first blank at index 5 or later, so a blank within the
            // first five characters of the line is passed over.
            const size_t path = line.find(' ', 5) + 1;
            const size_t status = line.find(" status=");
            // Compares two characters, the slash and the blank that ends the path, so it matches
            // the bare root and not a path such as "/ptz/ptzUp".
            if (line.compare(path, 2, "/ ") == 0) continue;
            // The 8 is the length of " status=". The status runs from there to the next blank.
            out.push_back(line.substr(path, line.find(' ', path) - path) + " " +
                          line.substr(status + 8, line.find(' ', status + 1) - status - 8));
        }
        return out;
    }
    testing::AssertionResult waitForRequest(size_t mark, const std::string& pathAndStatus) {
        // Runs loop_ while it waits, so the program can go on sending to the camera in the
        // meantime. The log is read again at each check, and an entry must match in full, query
        // and status included.
        return QNTest::runUntil(
            *loop_,
            [&] {
                const auto seen = requestsSince(mark);
                return std::find(seen.begin(), seen.end(), pathAndStatus) != seen.end();
            },
            60s, "the simulator's log line " + pathAndStatus);
    }
    std::string get(const std::string& path) { return curl("-u x:TOKEN", path).body; }

    // The expected body to the last byte: "success" holds a quoted string, not a JSON boolean, and
    // the indentation and the final line break count too. The message is inserted without
    // escaping.
    static std::string success(const std::string& message) {
        return "{\n    \"success\": \"true\",\n    \"message\": \"" + message + "\"\n}\n";
    }
    static std::string error(const std::string& message) {
        return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
    }
};

// cmd is the value given to the API and request the last part of the path the camera gets. The
// continuous and relative forms of a movement share one request: continuousUp and relativeUp both
// lead to ptzUp.
struct PtzName {
    const char* cmd;
    const char* request;
};

// Every movement name and the camera request its command sends.
constexpr PtzName kPtzNames[] = {
    {"continuousUpLeft", "ptzUpLeft"},
    {"continuousUp", "ptzUp"},
    {"continuousUpRight", "ptzUpRight"},
    {"continuousLeft", "ptzLeft"},
    {"continuousRight", "ptzRight"},
    {"continuousDownLeft", "ptzDownLeft"},
    {"continuousDown", "ptzDown"},
    {"continuousDownRight", "ptzDownRight"},
    {"continuousZoomIn", "ptzZoomIn"},
    {"continuousZoomOut", "ptzZoomOut"},
    {"continuousStop", "ptzStop"},
    {"relativeUpLeft", "ptzUpLeft"},
    {"relativeUp", "ptzUp"},
    {"relativeUpRight", "ptzUpRight"},
    {"relativeLeft", "ptzLeft"},
    {"relativeRight", "ptzRight"},
    {"relativeDownLeft", "ptzDownLeft"},
    {"relativeDown", "ptzDown"},
    {"relativeDownRight", "ptzDownRight"},
    {"relativeZoomIn", "ptzZoomIn"},
    {"relativeZoomOut", "ptzZoomOut"},
};

TEST_F(ApiControlTest, EveryCommandAndPresetReachesTheCameraWithItsCredentials) {
    const std::string camera = std::to_string(addPtzCamera("Dome", "ptz"));
    startApi();
    for (const PtzName& name : kPtzNames) {
        // Taken anew for each command. With one mark before the loop, the ptzUp logged for
        // continuousUp would also satisfy the later wait for relativeUp.
        const size_t mark = simulator().requests().size();
        EXPECT_EQ(get("/qnnvr/ptz/" + camera + "?cmd=" + name.cmd), success("ptz operation queued"))
            << name.cmd;
        // The simulator answers 200 only with the camera's user and password.
        EXPECT_TRUE(waitForRequest(mark, std::string("/ptz/") + name.request + " 200")) << name.cmd;
    }

    EXPECT_EQ(get("/qnnvr/presets/" + camera), kPresets);
    const size_t mark = simulator().requests().size();
    EXPECT_EQ(get("/qnnvr/presets/" + camera + "?goto=2"), success("PTZ Preset queued"));
    EXPECT_TRUE(waitForRequest(mark, "/ptz/preset?id=2 200"));
    // The camera's list holds presets 2 and 5, so 9 is a well-formed number that names no preset.
    // Camera 99 below is an id that was not added.
    EXPECT_EQ(get("/qnnvr/presets/" + camera + "?goto=9"), error("failed to goto preset"));
    EXPECT_EQ(get("/qnnvr/presets/99"), error("PTZ Presets are not available"));
    EXPECT_EQ(get("/qnnvr/ptz/99?cmd=continuousUp"), error("ptz operation failed"));
}

// One refused or unusual request. query holds the whole path, in which the C after a slash stands
// for the id of the camera the test adds; name labels the case in a failure message.
struct BadQuery {
    const char* name;
    std::string query;  // after "/qnnvr/<resource>/<camera>"
    std::string answer;
};

TEST_F(ApiControlTest, BadQueriesGetTheirAnswersAndNothingReachesTheCamera) {
    const std::string camera = std::to_string(addPtzCamera("Dome", "ptz"));
    startApi();
    const std::string unknown =
        "{\n    \"success\": \"false\",\n    \"message\": \"unknown ptz command\"\n}\n";
    const std::string unexpected =
        "{\n    \"success\": \"false\",\n    \"message\": \"unexpected request\"\n}\n";
    // The goto cases differ in where they fail. -1 is read as a number and then matches no preset,
    // while 2147483648, one above the largest int32, is turned away like the text "two". An empty
    // goto counts as no goto at all and gets the list.
    const std::vector<BadQuery> cases = {
        {"no cmd", "/qnnvr/ptz/C", error("missing cmd")},
        // The request parser keeps no name without a value.
        {"empty cmd", "/qnnvr/ptz/C?cmd=", error("missing cmd")},
        {"capital first letter", "/qnnvr/ptz/C?cmd=ContinuousLeft", unknown},
        {"10 KiB cmd", "/qnnvr/ptz/C?cmd=" + std::string(10240, 'a'), unknown},
        {"camera id not a number", "/qnnvr/ptz/x1?cmd=continuousUp", unexpected},
        {"empty goto", "/qnnvr/presets/C?goto=", kPresets},
        {"negative goto", "/qnnvr/presets/C?goto=-1", error("failed to goto preset")},
        {"goto beyond int32", "/qnnvr/presets/C?goto=2147483648", unexpected},
        {"goto not a number", "/qnnvr/presets/C?goto=two", unexpected},
    };
    // Taken before the first bad query, so a request that one of them caused would be among the
    // lines checked at the end.
    const size_t mark = simulator().requests().size();
    for (const BadQuery& bad : cases) {
        std::string path = bad.query;
        // Swaps the one character after the slash: with id 1, "/qnnvr/ptz/C?cmd=" becomes
        // "/qnnvr/ptz/1?cmd=". The capital in "cmd=ContinuousLeft" follows an equals sign and is
        // not touched, and the "x1" path has no "/C" and is sent as it stands.
        if (const size_t c = path.find("/C"); c != std::string::npos) path.replace(c + 1, 1, camera);
        EXPECT_EQ(get(path), bad.answer) << bad.name;
    }
    // A good command after them: once it is in the log, nothing else came before it.
    EXPECT_EQ(get("/qnnvr/ptz/" + camera + "?cmd=continuousStop"), success("ptz operation queued"));
    ASSERT_TRUE(waitForRequest(mark, "/ptz/ptzStop 200"));
    const auto seen = requestsSince(mark);
    // rfind with position 0 is a prefix test. The blank in the prefix ends the path, so a longer
    // name that starts with ptzStop would fail.
    for (const std::string& line : seen) EXPECT_EQ(line.rfind("/ptz/ptzStop ", 0), 0u) << line;
}

TEST_F(ApiControlTest, ACameraHoldingRequestsSeesAtMostFourAndTheLastCommandArrives) {
    const std::string camera = std::to_string(addPtzCamera("Slow", "hold"));
    startApi();
    const size_t mark = simulator().requests().size();
    // The commands are all different and ptzStop comes last, so its line in the log can only stem
    // from the final command.
    const char* commands[] = {"continuousUp",     "continuousDown",     "continuousLeft",
                              "continuousRight",  "continuousZoomIn",   "continuousZoomOut",
                              "continuousUpLeft", "continuousDownLeft", "continuousUpRight",
                              "continuousStop"};
    for (const char* cmd : commands) {
        EXPECT_EQ(get("/qnnvr/ptz/" + camera + "?cmd=" + cmd), success("ptz operation queued")) << cmd;
        QNTest::runFor(*loop_, 100ms);  // lets each reach the camera, or be cancelled first
    }
    // The last one is held like the others: status 0 in the log.
    ASSERT_TRUE(waitForRequest(mark, "/hold/ptzStop 0"));
    // Takes the largest " open=" value among the held requests; the 6 is the length of that field
    // name. The scan needs no mark, because this test alone adds a camera with "hold" paths.
    int most = 0;
    for (const std::string& line : simulator().requests()) {
        const size_t open = line.find(" open=");
        if (open != std::string::npos && line.find("/hold/") != std::string::npos)
            most = std::max(most, std::atoi(line.c_str() + open + 6));
    }
    // Shows that the scan found a value at all. Without it, a log with no matching lines would
    // leave most at 0 and pass the upper limit.
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 4);
}

TEST_F(ApiControlTest, MotionAreasAreStoredAsSentWhateverTheyHold) {
    const int id = addPtzCamera("Yard", "ptz");
    const std::string path = "/qnnvr/analytics/motion/" + std::to_string(id);
    startApi();
    const QNTest::TempDir dir;
    // Bodies that a parser or a text conversion would change or refuse: trailing line break and
    // blanks, bytes that are not JSON, 5000 nested brackets, NaN with coordinates outside 0 to 1,
    // and a polygon of a single point.
    const std::vector<std::string> bodies = {
        "{\"polygons\":[{\"points\":[{\"x\":0.5,\"y\":0},{\"x\":1,\"y\":0},{\"x\":1,\"y\":1}]}]}\r\n \t",
        "not JSON at all \xc3\xa9\x01",
        std::string(5000, '[') + std::string(5000, ']'),
        "{\"polygons\":[{\"points\":[{\"x\":NaN,\"y\":-1},{\"x\":2,\"y\":1e308}]}]}",
        "{\"polygons\":[{\"points\":[{\"x\":0.1,\"y\":0.1}]}]}",
    };
    for (size_t i = 0; i < bodies.size(); ++i) {
        const auto file = dir.path() / ("body" + std::to_string(i));
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before curl opens it. Passing the body as a file also keeps its quotes and control bytes
        // out of the command line, and --data-binary sends line breaks that -d would strip.
        std::ofstream(file, std::ios::binary) << bodies[i];
        EXPECT_EQ(curl("-u x:TOKEN -X PUT --data-binary @" + file.string(), path).body,
                  success("The Polygons are updated."))
            << i;
        EXPECT_EQ(get(path), bodies[i]) << i;
    }
    EXPECT_EQ(curl("-u x:TOKEN -X DELETE", path).body, success("The Polygons are removed."));
    EXPECT_EQ(get(path), "{}");
    // An empty body is accepted and afterwards reads as "{}", the same as after a DELETE.
    EXPECT_EQ(curl("-u x:TOKEN -X PUT --data-binary ''", path).body, success("The Polygons are updated."));
    EXPECT_EQ(get(path), "{}");

    EXPECT_EQ(curl("-u x:TOKEN -X PUT --data-binary '{}'", "/qnnvr/analytics/motion/99").body,
              error("error updating the polygons"));
    EXPECT_EQ(curl("-u x:TOKEN -X DELETE", "/qnnvr/analytics/motion/99").body,
              error("error removing the polygons"));
    // Writing to an unknown camera is an error, but reading gives "{}", so a reader cannot tell an
    // unknown camera from one without areas.
    EXPECT_EQ(get("/qnnvr/analytics/motion/99"), "{}");
    // The camera still works after every rebuild.
    const size_t mark = simulator().requests().size();
    EXPECT_EQ(get("/qnnvr/ptz/" + std::to_string(id) + "?cmd=continuousUp"), success("ptz operation queued"));
    EXPECT_TRUE(waitForRequest(mark, "/ptz/ptzUp 200"));
}

TEST_F(ApiControlTest, AReadOnlyUserControlsOnlyTheCamerasItMaySee) {
    int id = 0;
    for (int i = 1; i <= 4; ++i) id = addPtzCamera("Cam " + std::to_string(i), "ptz");
    // The requests below name cameras 3 and 4 literally, which holds only if the ids were handed
    // out as 1 to 4.
    ASSERT_EQ(id, 4);
    addUser("viewer", "Viewer-Pass-1", 1, {3});
    startApi();
    const std::string areas = "{\"polygons\":[]}";
    // Set through the recorder, as the viewer may not write. Camera 4 gets areas too, so that the
    // "{}" the viewer reads for it below means they are withheld and not that there are none.
    ASSERT_EQ(recorder_->setMotionPolygons(3, areas), 0);
    ASSERT_EQ(recorder_->setMotionPolygons(4, areas), 0);

    const std::string user = "-u viewer:Viewer-Pass-1";
    const size_t mark = simulator().requests().size();
    for (const char* refused :
         {"/qnnvr/ptz/4?cmd=continuousUp", "/qnnvr/presets/4", "/qnnvr/presets/4?goto=2"})
        EXPECT_EQ(curl(user, refused).body, error("unexpected device ID.")) << refused;
    EXPECT_EQ(curl(user, "/qnnvr/analytics/motion/4").body, "{}");
    EXPECT_EQ(curl(user, "/qnnvr/analytics/motion/3").body, areas);
    // Seeing a camera does not include changing it: both writes are refused on camera 3, the one
    // the viewer may see, and the stored areas are compared afterwards.
    EXPECT_EQ(curl(user + " -X PUT --data-binary '{}'", "/qnnvr/analytics/motion/3").status, 401);
    EXPECT_EQ(curl(user + " -X DELETE", "/qnnvr/analytics/motion/3").status, 401);
    EXPECT_EQ(recorder_->getMotionPolygons(3), areas);

    // Its own camera it steers; only that command reaches the simulator.
    EXPECT_EQ(curl(user, "/qnnvr/ptz/3?cmd=continuousDown").body, success("ptz operation queued"));
    EXPECT_EQ(curl(user, "/qnnvr/presets/3?goto=5").body, success("PTZ Preset queued"));
    // The two waits do not depend on the order of arrival, since each searches everything logged
    // after the mark.
    ASSERT_TRUE(waitForRequest(mark, "/ptz/ptzDown 200"));
    ASSERT_TRUE(waitForRequest(mark, "/ptz/preset?id=5 200"));
    // The cameras share one simulator and the same path prefix, so the commands tell them apart:
    // the refused ones would appear as ptzUp or preset 2, the allowed ones as ptzDown and preset
    // 5.
    for (const std::string& line : requestsSince(mark))
        EXPECT_TRUE(line.rfind("/ptz/ptzDown ", 0) == 0 || line.rfind("/ptz/preset?id=5 ", 0) == 0) << line;
}

// Runs python3 on script with text on its standard input; its output.
std::string python(const QNTest::TempDir& dir, const std::string& script, const std::string& text) {
    // Script and text go through files, so neither needs quoting for the shell. Errors are merged
    // into the output, which puts a Python traceback into the failed comparison. The file names
    // are fixed, so a second call with the same directory overwrites the first one's files.
    const auto in = dir.path() / "in.json";
    const auto code = dir.path() / "check.py";
    std::ofstream(in, std::ios::binary) << text;
    std::ofstream(code) << script;
    return QNTest::commandOutput("/usr/bin/python3 " + code.string() + " < " + in.string() + " 2>&1");
}

// What Python's json module reads: per list, per device, its keys and values on one line.
constexpr const char* kSummary = R"(import json, sys
reply = json.loads(sys.stdin.buffer.read())
for key, devices in reply.items():
    for device in devices:
        address = device["Address"] if isinstance(device["Address"], list) else []
        print(key, "|", device.get("DeviceType", "-"), "|", device.get("Brand", "-"), "|",
              repr(device["values"]["Name"]), "|", [sorted(a.items()) for a in address])
)";

TEST_F(ApiControlTest, FoundCamerasComeInOneReplyAfterTwoSeconds) {
    const std::string script = (QNTest::sourceDir() / "tests/discovery/udp_probe_responder.py").string();
    QNTest::PeerProcess responder({"/usr/bin/python3", script, "--table", R"([
        {"from": "127.0.0.2", "id": "AB12", "name": "Porch \"east\"", "port": 80},
        {"from": "127.0.0.3", "name": "Pellidor hub", "port": 88},
        {"from": "127.0.0.4", "name": "Back\\door/2", "port": 8081}])"});
    // The responder reports its port as "port " and a number; substr(5) below cuts off that word
    // and its blank.
    const std::string portLine = responder.readLine(20s);
    ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;
    // The probe's target and listening port are the program's settings.
    DiscoverySettings settings;
    ASSERT_TRUE(parseProbeTarget("127.0.0.1:" + portLine.substr(5), settings.probeTarget));
    ASSERT_TRUE(parseListenPort("0", settings.listenPort));
    auto manager = CameraDiscoveryManager::createWithSettings(loop_, "", 0, settings);
    startApi();

    // Each curl prints its body, then its own time and the clock when it ended.
    const auto ask = [this] {
        // curl runs on a thread of its own while this thread keeps running loop_. The command is
        // built first and captured by value, so the thread does not touch the fixture. The body is
        // followed by a line with "##" and curl's total time, then by the clock from date.
        const std::string command = "curl -s -u x:" + token() + " -w '\\n##%{time_total}\\n' '" +
                                    base("http") + "/qnnvr/autodetect/cameras/'; date +%s.%N";
        return std::async(std::launch::async, [command] { return QNTest::commandOutput(command); });
    };
    const auto now = [] {
        // The system clock, because the result is compared with the output of date, which counts
        // from the same epoch. A steady clock would have another origin.
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const double start = now();
    auto first = ask();
    // The second asks once the first one's search is under way: its probe was answered.
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return responder.readLine(0ms).rfind("answered ", 0) == 0; }, 30s,
        "the first search's probe"));
    auto second = ask();
    ASSERT_TRUE(QNTest::runUntil(
        *loop_,
        [&] {
            // A wait of zero only asks whether the result is there, so the loop is not held up.
            // Once both are ready, the get() calls below return at once.
            return first.wait_for(0s) == std::future_status::ready &&
                   second.wait_for(0s) == std::future_status::ready;
        },
        60s, "both replies"));
    // total is how long curl took and end the clock time when it was done, both in seconds. The
    // zeros stay if the output has no marker, and then the two-second checks fail.
    struct Answer {
        std::string body;
        double total = 0;
        double end = 0;
    };
    // Splits what ask() printed. For "{}\\n##2.5\\n100.25" the marker is at 2, so the body is
    // "{}", the total is read from 5 as 2.5, and the end from 9, after the next line break, as
    // 100.25. The search runs from the back, so a similar text inside the body does no harm.
    const auto read = [](const std::string& out) {
        Answer answer;
        const size_t marker = out.rfind("\n##");
        if (marker == std::string::npos) return answer;
        answer.body = out.substr(0, marker);
        answer.total = std::atof(out.c_str() + marker + 3);
        answer.end = std::atof(out.c_str() + out.find('\n', marker + 3) + 1);
        return answer;
    };
    const std::string firstOut = first.get(), secondOut = second.get();
    for (const std::string* out : {&firstOut, &secondOut}) keepReplyOf("-u x:TOKEN", *out);
    const Answer a = read(firstOut);
    const Answer b = read(secondOut);
    EXPECT_EQ(a.body, b.body);
    // Both ends are measured from the start of the first request. The second one joined later, so
    // its own duration may be below two seconds.
    EXPECT_GE(a.end - start, 2.0);
    EXPECT_GE(b.end - start, 2.0);
    // The second waited for the first one's timer, not for one of its own.
    EXPECT_LT(b.total, a.total);

    const QNTest::TempDir dir;
    // The port appears in friendlyAddress when it is 8081 but not when it is 80, and the name
    // carries the id in parentheses only where the table gives one. The table's middle entry, the
    // hub, is not in the reply. The four backslashes stand for a single one, escaped by Python's
    // repr and again by C++.
    EXPECT_EQ(
        python(dir, kSummary, a.body),
        "unknown | - | Foscam | 'Foscam Porch \"east\" (AB12)' | [[('Address', '127.0.0.2'), "
        "('Port', '80'), ('Protocol', 'http'), ('friendlyAddress', 'http://127.0.0.2')]]\n"
        "unknown | - | Foscam | 'Foscam Back\\\\door/2' | [[('Address', '127.0.0.4'), ('Port', '8081'), "
        "('Protocol', 'http'), ('friendlyAddress', 'http://127.0.0.4:8081')]]")
        << a.body;
    // Checks the raw layout, which the JSON reader above ignores: the list of known cameras is
    // written even when it is empty.
    EXPECT_EQ(a.body.rfind("{\n\"cameras\":[],\n\"unknown\":[{", 0), 0u) << a.body;
}

TEST(AutodetectReplyTest, TextsAreEscapedAndEveryRecordReadsAsJson) {
    registerPtzType();
    // This test has no fixture, so it registers the type itself and can run alone. The pointer
    // marks one record below as having a known type.
    IHttpApi* type = DeviceApiFactory::getApi("Fixture.Ptz");
    ASSERT_NE(type, nullptr);
    // The first name needs its length of 27 because it contains a NUL, at which a plain literal
    // would end. The "cut" name has the first two bytes of a three-byte UTF-8 character and then
    // 0xff, which is not valid in UTF-8 anywhere.
    const std::vector<DiscoveredCamera> found = {
        {std::string("nul\0quote\"tab\tbell\x07 del\x7f \xc3\xa9", 27), "", {"http://10.0.0.1"}, nullptr, 0},
        {"Pellidor relay", "Maker", {"http://10.0.0.2"}, nullptr, 0},
        {"Pellidor dome", "", {"rtsp://10.0.0.3:554/x", "not a url", "://"}, type, 0},
        {"no address", "Maker.Inc", {}, nullptr, 0},
        {"cut \xe2\x82 and stray \xff", "", {}, nullptr, 0},
        {"vistrel lower case", "Brand \"q\"", {"https://cam.local:8443/"}, nullptr, 0},
    };
    const std::string reply = HttpServer::CRUD::autodetectReply(found);
    const QNTest::TempDir dir;
    // The typed record moves to "cameras" and precedes the others, which keep their order. The
    // relay, which has no type, is in neither list. Of the dome's three addresses "://" is
    // dropped, while "not a url" is kept with http and port 80. Each of the three broken bytes
    // becomes one replacement character, and an empty brand leaves the key out.
    EXPECT_EQ(
        python(dir, kSummary, reply),
        "cameras | Fixture.Ptz | - | 'Pellidor dome' | [[('Address', '10.0.0.3'), ('Port', '554'), "
        "('Protocol', 'rtsp'), ('friendlyAddress', 'rtsp://10.0.0.3:554/x')], [('Address', 'not a url'), "
        "('Port', '80'), ('Protocol', 'http'), ('friendlyAddress', 'not a url')]]\n"
        "unknown | - | - | 'nul\\x00quote\"tab\\tbell\\x07 del\\x7f é' | [[('Address', '10.0.0.1'), "
        "('Port', '80'), ('Protocol', 'http'), ('friendlyAddress', 'http://10.0.0.1')]]\n"
        "unknown | - | Maker.Inc | 'no address' | []\n"
        "unknown | - | - | 'cut \xef\xbf\xbd\xef\xbf\xbd and stray \xef\xbf\xbd' | []\n"
        "unknown | - | Brand \"q\" | 'vistrel lower case' | [[('Address', 'cam.local'), ('Port', '8443'), "
        "('Protocol', 'https'), ('friendlyAddress', 'https://cam.local:8443/')]]")
        << reply;
    // With nothing found, the "unknown" key is left out but "cameras" is still there as an empty
    // list.
    EXPECT_EQ(HttpServer::CRUD::autodetectReply({}), "{\n\"cameras\":[]\n}");
}

}  // namespace
