// The recorder's cameras, media, events and motion areas through its C++ interfaces, on a
// temporary data folder: camera types and their name offers, adding (the channel of the UUID),
// updating and removing; the camera simulator recorded, updated and removed; recordings kept when
// the configuration is lost; events as lists; operations on cameras without a graph.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/QNTime.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/recorder/RecorderFixture.h"
#include "tests/recorder/RecorderTestSupport.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/util/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using namespace QNLib;
using namespace QNLib::Recorder;
using namespace std::chrono_literals;

// Event times in these tests are built by adding whole seconds times this and read back by
// dividing by it. Being 64-bit, it keeps the products from overflowing an int.
constexpr uint64_t kSecond = kTicksPerSecond;
const std::string kRtspType = RtspIpCamera::kTypeId;

// What a live or recorded-image receiver was handed.
class SampleCount : public ILiveVideoDelegate {
public:
    int getWantedSampleTypes() override { return 7; }
    // The comparison adds 1 for a sample that is not audio and 0 for an audio one, so video alone
    // tells whether pictures have arrived.
    void onLiveSample(VideoSample* sample) override { video += sample->sampleType() != stAudio; }
    void onEOS() override { ++eos; }
    int video = 0, eos = 0;
};

// Each test starts the recorder itself through startRecorder(), and may do so again to see what
// was saved. The helpers build cameras to hand to addCamera(), read the database file for what the
// recorder stored, and drive loop_ while waiting.
class RecorderCamerasTest : public QNTest::RecorderFixture {
protected:
    void SetUp() override {
        registerDeviceTypes();
        // The URL loader factory is a single instance shared by the whole process, so it has to be
        // pointed at this test's loop before a recorder starts.
        Network::Client::AsioUrlLoaderFactory::instance().setService(loop_);
    }
    // The base teardown runs first, while the factory still has loop_. The factory outlives the
    // test, so it is then given a fresh io_context in place of this test's loop.
    void TearDown() override {
        QNTest::RecorderFixture::TearDown();
        Network::Client::AsioUrlLoaderFactory::instance().setService(
            std::make_shared<boost::asio::io_context>());
    }

    // What the devices resource hands over for a new camera of the generic RTSP type.
    static AutoContainer newCamera(const std::string& name, const std::string& uri) {
        // A created container already carries a UUID of its own. A test that wants a camera to
        // come back under its old identity has to overwrite it, as
        // LostConfigurationKeepsEveryRecording does.
        AutoContainer c = Container::create();
        c->setParam(DeviceType, kRtspType);
        c->setParam(Name, name);
        c->setParam(StreamUri, uri);
        return c;
    }
    // The simulator's H.264 camera, with the RTSP port its settings sheet would give.
    static AutoContainer simulatorCamera(const QNTest::SimulatorProcess& sim) {
        AutoContainer c = newCamera("Yard", sim.url("/h264-640"));
        c->setParam(Address, "127.0.0.1");
        c->setParamInt(PortRTSP, sim.port());
        return c;
    }
    // An added camera of that type whose stream goes nowhere; its Id.
    int addUnreachable(const std::string& name) {
        // The same port goes into the URI and into PortRTSP, so both settings agree. Nothing
        // answers there: the camera gets a channel and a graph but hands over no video.
        const int port = QNTest::closedPort();
        AutoContainer c = newCamera(name, "rtsp://127.0.0.1:" + std::to_string(port) + "/none");
        c->setParam(Address, "127.0.0.1");
        c->setParamInt(PortRTSP, port);
        std::string message;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        // A failed add therefore shows up here and the caller still gets a value.
        EXPECT_EQ(recorder_->addCamera(c.get(), message), 0);
        // addCamera() writes the Id it assigned back into the container it was given, so the Id is
        // read from there and not from the tree.
        return c->getParamInt(Id, false);
    }
    // A camera entered in the tree directly, with a type no registry knows: no graph.
    Container* cameraWithoutType(int id) {
        // This goes past addCamera(): the Id is the caller's choice rather than the key of a
        // channel row, and nobody builds a graph unless the test asks for one.
        Container* c = recorder_->getConfiguration()->obtainNamedChild(ctCameras)->addNewChild();
        c->setParamInt(Id, id);
        c->setParam(Name, "Shed");
        c->setParam(DeviceType, "no such type");
        return c;
    }

    // Queries the database file itself instead of asking the recorder, so a check on rows does not
    // depend on the interface under test. Answers compare directly with text such as "1".
    std::string sql(const std::string& query) {
        return QNTest::sqlite(databaseFolder() + "/qnnvr.db", query);
    }
    // The files of the channel's committed rows.
    std::vector<std::string> recordingFiles(int channel) {
        std::vector<std::string> paths;
        // In SQLite & binds tighter than =, so the condition reads (FLAGS & 2) = 0, unlike in C++.
        // The bit marks a row whose segment is still open.
        const std::string rows =
            sql("SELECT FOLDER || '|' || START FROM FILES WHERE FLAGS & 2 = 0 AND CHANNEL_KEY = " +
                std::to_string(channel) + " ORDER BY START;");
        std::istringstream in(rows);
        for (std::string line; std::getline(in, line);) {
            // The last bar is the separator, since START is all digits while a folder name could
            // hold a bar. "/r/cam__1|500" splits into the folder "/r/cam__1" and the start 500,
            // from which the file name is made.
            const size_t bar = line.rfind('|');
            paths.push_back(line.substr(0, bar) + "/" +
                            Storage::recordingFileName(std::stoull(line.substr(bar + 1))));
        }
        return paths;
    }
    // count(*) answers with a number even when the channel has no rows, so stoi gets "0" and not
    // an empty text.
    int committedRows(int channel) {
        return std::stoi(sql("SELECT count(*) FROM FILES WHERE FLAGS & 2 = 0 AND CHANNEL_KEY = " +
                             std::to_string(channel) + ";"));
    }
    // Waiting means running loop_, where the recorder does its work; sleeping instead would leave
    // that work undone. The wait gives up after 90 seconds and names what it was waiting for.
    testing::AssertionResult runUntil(const std::function<bool()>& done, const std::string& what) {
        return QNTest::runUntil(*loop_, done, 90s, what);
    }
    // Live samples of the camera's graph until it has handed over some.
    testing::AssertionResult waitForVideo(int id) {
        auto live = std::make_shared<SampleCount>();
        // Without a graph there is nothing to wait for, so this fails at once instead of after the
        // full timeout.
        if (recorder_->addLiveVideoDelegate(id, live) != 0) return testing::AssertionFailure() << "no graph";
        // The result is kept in r so that the delegate is taken off again on both outcomes,
        // including a timeout.
        testing::AssertionResult r = runUntil([&] { return live->video >= 50; }, "live video");
        recorder_->removeLiveVideoDelegate(id, live.get());
        return r;
    }
};

TEST_F(RecorderCamerasTest, TypesAndTheirNameOffersCountUp) {
    ASSERT_EQ(startRecorder(), 0);
    std::map<std::string, std::string> types;
    ASSERT_EQ(recorder_->getCameraTypes(types), 0);
    // operator[] adds an empty name when the type is missing, so a missing type fails this
    // comparison instead of throwing.
    EXPECT_EQ(types[kRtspType], "Generic | RTSP");
    for (const auto& [id, name] : types) EXPECT_EQ(DeviceApiFactory::getApi(id)->getCategory(), 1) << id;

    // Asks afresh on each call, because the offered name depends on the cameras present at that
    // moment. The text is returned as a string of its own, since defaults ends with the lambda.
    auto offer = [&] {
        CapabilityList defaults;
        EXPECT_EQ(recorder_->getCameraTypeDefaults(kRtspType, defaults), 0);
        const Capability* name = nullptr;
        EXPECT_EQ(defaults.find(Name, name), 0);
        return name ? name->getDefaultString() : std::string();
    };
    EXPECT_EQ(offer(), "Generic | RTSP #1");
    // Takes the offered name, so the next offer has to move on: with no camera it ends in #1, with
    // #1 in use it ends in #2.
    addUnreachable("Generic | RTSP #1");
    EXPECT_EQ(offer(), "Generic | RTSP #2");
    EXPECT_EQ(recorder_->getCameras()->getChildrenCount(), 1);  // offers create nothing

    // An unknown type must fail without adding anything to the caller's list.
    CapabilityList untouched;
    EXPECT_EQ(recorder_->getCameraTypeDefaults("no such type", untouched), -1);
    EXPECT_EQ(untouched.size(), 0);
}

TEST_F(RecorderCamerasTest, AddedCameraGetsItsChannelCapabilitiesAndGraphAndIsSaved) {
    ASSERT_EQ(startRecorder(), 0);
    AutoContainer given =
        newCamera("Yard", "rtsp://127.0.0.1:" + std::to_string(QNTest::closedPort()) + "/x");
    given->setParam(Duration, "7");  // a given value wins over the default
    std::string message;
    ASSERT_EQ(recorder_->addCamera(given.get(), message), 0);
    const int id = given->getParamInt(Id, false);
    const std::string uuid = given->getParam(UUID, false);
    // The camera's Id is the key of the channel row that holds its UUID. This is what lets a
    // camera find its recordings again later.
    EXPECT_EQ(sql("SELECT ID FROM CHANNELS WHERE GUID = '" + uuid + "';"), std::to_string(id));

    // The camera in the tree is checked apart from the given container: both must carry the same
    // Id and UUID.
    Container* camera = recorder_->getCameras()->getChildAt(0);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getParamInt(Id, false), id);
    EXPECT_EQ(camera->getParam(UUID, false), uuid);
    // Apart from Duration, these values were not given by the caller; adding the camera has to
    // fill them in.
    for (auto [code, value] :
         std::vector<std::pair<ParamName, const char*>>{{Category, "1"},
                                                        {IsCamera, "1"},
                                                        {IsRecording, "1"},
                                                        {Duration, "7"},
                                                        {ScheduleInEvent, "1"},
                                                        {ScheduleMailOnMotion, "2"},
                                                        {ScheduleNotifyiPhoneOnMotion, "1"}})
        EXPECT_EQ(camera->getParam(code, false), value) << paramNameToString(code);
    EXPECT_NE(recorder_->getGraph(id), nullptr);

    CapabilityList capabilities;
    std::string typeId;
    ASSERT_EQ(recorder_->getCameraCapabilities(id, capabilities, typeId), 0);
    EXPECT_EQ(typeId, kRtspType);
    for (ParamName code : {StreamUri, ServerMotionDetection, ServerMotionDetectionThreshold,
                           ContinuousRecordingFramerateMilliseconds, EventRecordingFramerateMilliseconds,
                           Schedule, ScheduleInEvent, ScheduleMailOnMotion, ScheduleNotifyiPhoneOnMotion,
                           FtpUpload, iPhoneNotificationCooldown, EmailCooldown, Duration})
        EXPECT_TRUE(capabilities.contains(code)) << paramNameToString(code);
    const Capability* schedule = nullptr;
    ASSERT_EQ(capabilities.find(Schedule, schedule), 0);
    EXPECT_EQ(schedule->getValuesCount(), 5);  // the five default schedules
    const Capability* duration = nullptr;
    ASSERT_EQ(capabilities.find(Duration, duration), 0);
    EXPECT_EQ(duration->getValuesCount(), 365);

    // Saved: a new start finds it with its Id and builds its graph.
    ASSERT_EQ(startRecorder(), 0);
    // The comparison with a one-element list checks both the Id and that no second camera
    // appeared. From here on the camera is reached by its Id, as the earlier pointers came from
    // the previous start.
    ASSERT_EQ(recorder_->getCameraIds(), std::vector<int>{id});
    EXPECT_NE(recorder_->getGraph(id), nullptr);
    EXPECT_EQ(recorder_->getCameraName(id), "Yard");

    // A type nobody registered: -1, the message untouched, no camera.
    AutoContainer unknown = Container::create();
    unknown->setParam(DeviceType, "no such type");
    message = "untouched";
    EXPECT_EQ(recorder_->addCamera(unknown.get(), message), -1);
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(recorder_->getCameras()->getChildrenCount(), 1);
}

// A database another process holds: the camera is not kept, nothing is saved.
TEST_F(RecorderCamerasTest, AddCameraThatCannotRegisterItsChannelLeavesNoCamera) {
    ASSERT_EQ(startRecorder(), 0);
    const std::string db = databaseFolder() + "/qnnvr.db";
    int pid = 0;
    // READY is printed after BEGIN EXCLUSIVE, so the lock is held by the time this returns.
    // isolation_level=None keeps Python from managing transactions itself, and signal.pause()
    // keeps the process, and with it the lock, alive. The recorder is started before this, while
    // the database is still free.
    ASSERT_NE(QNTest::startReadyProcess({"/usr/bin/python3", "-c",
                                         "import signal, sqlite3, sys\n"
                                         "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                         "c.execute('BEGIN EXCLUSIVE')\n"
                                         "print('READY 1', flush=True)\n"
                                         "signal.pause()\n",
                                         db},
                                        dataFolder() + "/holder.err", 30s, pid),
              0);
    // With the file gone beforehand, its mere existence after the attempt would show that
    // something was saved.
    fs::remove(configFile());
    QNTest::LogCapture log;
    AutoContainer given = newCamera("Yard", "rtsp://127.0.0.1:1/x");
    std::string message;
    // The result is stored and checked further down, so that the holder is killed and reaped
    // first, whatever the outcome.
    const int rc = recorder_->addCamera(given.get(), message);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(message, "Error adding the camera.");
    // A failed add must not leave an Id in the caller's container, which would look like an added
    // camera.
    EXPECT_FALSE(given->hasParam(Id, false));
    EXPECT_EQ(recorder_->getCameras()->getChildrenCount(), 0);
    EXPECT_TRUE(recorder_->getCameraIds().empty());
    EXPECT_FALSE(fs::exists(configFile()));
    EXPECT_TRUE(log.contains("add channel"));
}

TEST_F(RecorderCamerasTest, UpdateKeepsIdAndUuidAndRebuildsTheGraph) {
    ASSERT_EQ(startRecorder(), 0);
    const int id = addUnreachable("Yard");
    Container* camera = recorder_->getCameras()->getChildAt(0);
    const std::string uuid = camera->getParam(UUID, false);
    // Holding the old graph keeps its object alive, so a new graph cannot be given the same
    // address. Without this the inequality further down would prove nothing.
    const std::shared_ptr<Graph> before = recorder_->getGraph(id);

    AutoContainer change = Container::create();  // a fresh UUID and CurrentUUID of its own
    change->setParamInt(Id, id);
    change->setParam(Name, "Gate");
    change->setParam(DeviceType, "no such type");  // the bound type stays
    ASSERT_EQ(recorder_->updateCamera(change.get()), 0);
    EXPECT_EQ(camera->getParamInt(Id, false), id);
    EXPECT_EQ(camera->getParam(UUID, false), uuid);
    // The change brings its own CurrentUUID, which must not be copied into the camera, just as its
    // UUID is not.
    EXPECT_NE(camera->getParam(CurrentUUID, false), change->getParam(CurrentUUID, false));
    EXPECT_EQ(camera->getParam(Name, false), "Gate");
    EXPECT_EQ(camera->getApi(), RtspIpCamera::instance());
    EXPECT_NE(recorder_->getGraph(id), before);
    EXPECT_NE(recorder_->getGraph(id), nullptr);

    ASSERT_EQ(startRecorder(), 0);  // saved
    EXPECT_EQ(recorder_->getCameraName(id), "Gate");

    AutoContainer stranger = Container::create();
    // One camera exists, with the Id id, so id + 100 matches nobody: the update must fail and
    // leave the existing camera's name as it is.
    stranger->setParamInt(Id, id + 100);
    stranger->setParam(Name, "Nobody");
    EXPECT_EQ(recorder_->updateCamera(stranger.get()), -1);
    EXPECT_EQ(recorder_->getCameraName(id), "Gate");
}

TEST_F(RecorderCamerasTest, RemovingAnUnknownCameraChangesAndSavesNothing) {
    ASSERT_EQ(startRecorder(), 0);
    const int id = addUnreachable("Yard");
    // Both the configuration and its ".2" companion are removed, so a save to either one would be
    // noticed.
    fs::remove(configFile());
    fs::remove(configFile() + ".2");
    EXPECT_EQ(recorder_->removeCamera(id + 1), -1);
    EXPECT_FALSE(fs::exists(configFile()));
    EXPECT_FALSE(fs::exists(configFile() + ".2"));
    EXPECT_EQ(recorder_->getCameraIds(), std::vector<int>{id});
    EXPECT_EQ(sql("SELECT count(*) FROM CHANNELS;"), "1");

    // The counterpart with the right Id: the file deleted above is back, which shows that this
    // removal does save, and the channel row is gone without the loop having to run.
    EXPECT_EQ(recorder_->removeCamera(id), 0);
    EXPECT_TRUE(fs::exists(configFile()));
    EXPECT_TRUE(recorder_->getCameraIds().empty());
    EXPECT_EQ(recorder_->getGraph(id), nullptr);
    EXPECT_EQ(sql("SELECT count(*) FROM CHANNELS;"), "0");
}

// Every operation that needs a camera's graph, for a camera without one and for an Id that no
// camera has.
TEST_F(RecorderCamerasTest, OperationsOnCamerasWithoutGraph) {
    ASSERT_EQ(startRecorder(), 0);
    // Camera 5 is in the tree but has no graph; Id 6 belongs to nobody. The loop below expects the
    // same failures for both, and the checks after it show where they differ.
    Container* shed = cameraWithoutType(5);
    recorder_->createGraphWithCamera(shed);  // "missing API": no graph
    ASSERT_EQ(recorder_->getGraph(5), nullptr);
    // Capturing starts after the graph attempt, so the counts below cover the operations alone.
    QNTest::LogCapture log;
    for (int id : {5, 6}) {
        SCOPED_TRACE(id);
        AutoVideoSample picture;
        CameraStatus status;
        CapabilityList capabilities;
        std::string typeId;
        EXPECT_EQ(recorder_->getLiveImage(id, picture, 0, 0, 0, 0), -1);
        EXPECT_EQ(recorder_->addLiveVideoDelegate(id, std::make_shared<SampleCount>()), -1);
        EXPECT_EQ(recorder_->removeLiveVideoDelegate(id, nullptr), -1);
        EXPECT_EQ(recorder_->addUserEvent(id, kEventUser), -1);
        EXPECT_EQ(recorder_->gotoPtzPreset(id, 1), -1);
        EXPECT_EQ(recorder_->movePtz(id, 1), -1);
        EXPECT_EQ(recorder_->getCameraStatus(id, status), -1);
        EXPECT_EQ(recorder_->getCameraCapabilities(id, capabilities, typeId), -1);
        EXPECT_EQ(typeId, "");
    }
    // Name and PTZ lookups need just the tree, so they work for camera 5 although it has no graph.
    EXPECT_EQ(recorder_->getCameraName(5), "Shed");
    EXPECT_EQ(recorder_->getPtzCamera(5), shed);
    EXPECT_EQ(recorder_->getCameraName(6), "unknown");
    // The name of an unknown camera falls back to "unknown" silently, whereas getPtzCamera() logs
    // the bad Id. The count therefore goes from 0 to 1 across that one call.
    EXPECT_EQ(log.count("invalid camera ID"), 0u);
    EXPECT_EQ(recorder_->getPtzCamera(6), nullptr);
    EXPECT_EQ(log.count("invalid camera ID"), 1u);
    EXPECT_EQ(recorder_->getMotionPolygons(6), "");
    EXPECT_EQ(recorder_->setMotionPolygons(6, "{}"), -1);
    EXPECT_EQ(recorder_->removeMotionPolygons(6), -1);
    EXPECT_EQ(recorder_->startAutodetect(), 0);
    std::vector<DiscoveredCamera> found;
    EXPECT_EQ(recorder_->getAutodetectedCameras(found), 0);
    EXPECT_TRUE(found.empty());
}

TEST_F(RecorderCamerasTest, MotionAreasAreSavedAndEachChangeRebuildsTheGraph) {
    ASSERT_EQ(startRecorder(), 0);
    const int id = addUnreachable("Yard");
    // The areas are compared as text below, so they have to come back character for character,
    // also after a new start.
    const std::string areas = R"({"polygons":[{"points":[{"x":0,"y":0},{"x":1,"y":0},{"x":1,"y":1}]}]})";
    std::shared_ptr<Graph> graph = recorder_->getGraph(id);
    ASSERT_EQ(recorder_->setMotionPolygons(id, areas), 0);
    EXPECT_NE(recorder_->getGraph(id), graph);
    EXPECT_EQ(recorder_->getMotionPolygons(id), areas);

    ASSERT_EQ(startRecorder(), 0);
    EXPECT_EQ(recorder_->getMotionPolygons(id), areas);
    // Taken again because the new start built another graph; the one held before would differ in
    // any case.
    graph = recorder_->getGraph(id);
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(recorder_->removeMotionPolygons(id), 0);
    EXPECT_EQ(recorder_->getMotionPolygons(id), "");
    EXPECT_NE(recorder_->getGraph(id), graph);
    EXPECT_NE(recorder_->getGraph(id), nullptr);
    ASSERT_EQ(startRecorder(), 0);
    EXPECT_EQ(recorder_->getMotionPolygons(id), "");
}

// Camera 5's events at 2015-01-02 00:00 UTC + the seconds, as the graph stores them; camera 6 is
// gone from the tree.
struct StoredEvent {
    int camera;
    int seconds;
    int type;
    int rects;  // -1: an overlay text that is not one
};
// The order matters: ids_ follows it, and a test picks ids_[4], the row at 30 seconds. The 3001
// row at 55 closes the 3000 row at 50, so the two are listed as one entry {50, 55}.
const std::vector<StoredEvent> kStored = {
    {5, 0, 3000, 1},  {6, 5, 3000, 1},  {5, 10, 3000, -1}, {5, 20, 3000, 0},
    {5, 30, 3000, 0}, {5, 40, 3000, 0}, {5, 50, 3000, 2},  {5, 55, 3001, 0},
};

// One entry of a list: its start in seconds, its end (-1: none) and its rectangles.
struct Listed {
    int start, end;
    size_t rects;
    // The defaulted comparison lets EXPECT_EQ compare whole lists, so a missing, extra or
    // misplaced entry fails too.
    bool operator==(const Listed&) const = default;
};

struct EventListCase {
    const char* name;
    // A positive count takes that many rows from the start of the range, a negative one that many
    // from its end, and 0 takes them all. It counts stored rows, not list entries.
    int camera, count;
    bool overlays;
    int from, to;
    std::vector<Listed> expected;
};

// The parameter is there for TEST_P alone. The TEST_F on this class shares the stored events but
// must not call GetParam().
class RecorderEventsTest : public RecorderCamerasTest, public testing::WithParamInterface<EventListCase> {
protected:
    void SetUp() override {
        RecorderCamerasTest::SetUp();
        // The events are inserted straight into the recorder's database, so a recorder has to be
        // running first. Camera 5 is then put into the tree, and 6 is deliberately left out.
        ASSERT_EQ(startRecorder(), 0);
        cameraWithoutType(5);
        for (const StoredEvent& s : kStored) {
            Event e;
            for (int i = 0; i < s.rects; ++i) addRect(e, 0.1f * i, 0.2f, 0.3f, 0.4f);
            std::optional<std::string> overlay;
            if (s.rects > 0) overlay = overlayToText(e);
            // Text that breaks off in the middle of a JSON object, so reading it as an overlay
            // must fail.
            if (s.rects < 0) overlay = "{\"rects\":[{\"x\":";
            int id = 0;
            ASSERT_EQ(DB::DBEvent::insertEvent(s.camera, at(s.seconds), s.type, overlay, id), 0);
            ids_.push_back(id);
        }
    }
    // kSecond is unsigned, so seconds must not be negative. at(0) is the midnight that listed()
    // subtracts again.
    static uint64_t at(int seconds) { return QNTest::utcTicks(2015, 1, 2, 0) + seconds * kSecond; }
    static std::vector<Listed> listed(const std::vector<Event>& events) {
        std::vector<Listed> out;
        for (const Event& e : events) {
            EXPECT_EQ(e.device, 5);
            // An endTime of 0 means the event has no end and becomes -1; otherwise an end stored
            // as at(55) comes back as 55.
            out.push_back({static_cast<int>((e.startTime - at(0)) / kSecond),
                           e.endTime ? static_cast<int>((e.endTime - at(0)) / kSecond) : -1, e.rects.size()});
        }
        return out;
    }
    std::vector<int> ids_;
};

// Traced from kStored: the row of camera 6 is dropped, the broken overlay at 10 gives an entry
// without rectangles, and the rows at 50 and 55 merge. Eight rows become six entries.
const std::vector<Listed> kAllWithOverlays = {{0, -1, 1},  {10, -1, 0}, {20, -1, 0},
                                              {30, -1, 0}, {40, -1, 0}, {50, 55, 2}};

// With a count of -5 the rows at 20, 30, 40, 50 and 55 are taken, and the last two merge into one,
// which leaves four entries. The entry at 50 has no rectangles there because overlays were not
// asked for.
INSTANTIATE_TEST_SUITE_P(
    Lists, RecorderEventsTest,
    testing::Values(EventListCase{"AllWithOverlays", 5, 0, true, 0, 100, kAllWithOverlays},
                    // The last five rows: the closer folds into its opener.
                    EventListCase{"LastFiveOldestFirst",
                                  5,
                                  -5,
                                  false,
                                  0,
                                  100,
                                  {{20, -1, 0}, {30, -1, 0}, {40, -1, 0}, {50, 55, 0}}},
                    EventListCase{"FirstTwoFromTen", 5, 2, true, 10, 100, {{10, -1, 0}, {20, -1, 0}}},
                    EventListCase{
                        "EndIsExclusive", 5, 0, false, 20, 50, {{20, -1, 0}, {30, -1, 0}, {40, -1, 0}}},
                    EventListCase{"GoneCameraGivesAnEmptyList", 6, 0, true, 0, 100, {}}),
    [](const testing::TestParamInfo<EventListCase>& info) { return info.param.name; });

TEST_P(RecorderEventsTest, GetEvents) {
    const EventListCase& c = GetParam();
    // The broken overlay sits at 10 seconds, so a log line is expected for AllWithOverlays and
    // FirstTwoFromTen. The other cases ask for no overlays or for camera 6.
    QNTest::LogCapture log;
    std::vector<Event> events(3);  // replaced
    ASSERT_EQ(recorder_->getEvents(c.camera, at(c.from), at(c.to), c.count, c.overlays, events), 0);
    EXPECT_EQ(listed(events), c.expected);
    // The text that is not an overlay is logged when it is read, and the list goes on.
    EXPECT_EQ(log.contains("RecorderMedia.cpp"), c.overlays && c.from <= 10 && c.to > 10 && c.camera == 5);
}

TEST_F(RecorderEventsTest, LatestEventsDropThoseOfCamerasNoLongerThere) {
    std::vector<Event> events;
    // A negative first argument asks for that many of the newest rows; 100 is more than the eight
    // stored, so all of them are read.
    ASSERT_EQ(recorder_->getLatestEvents(-100, 0, true, events), 0);
    EXPECT_EQ(listed(events), kAllWithOverlays);
    // A positive first argument is an event Id to start from, itself included: ids_[4] is the row
    // at 30, and two rows from there are 30 and 40.
    ASSERT_EQ(recorder_->getLatestEvents(ids_[4], 2, false, events), 0);
    EXPECT_EQ(listed(events), (std::vector<Listed>{{30, -1, 0}, {40, -1, 0}}));
    // The newest two rows are the closer at 55 and its opener at 50, so one entry comes back.
    ASSERT_EQ(recorder_->getLatestEvents(-2, 0, true, events), 0);
    EXPECT_EQ(listed(events), (std::vector<Listed>{{50, 55, 2}}));
}

// The simulator's camera added, renamed and removed: each graph records its own segments, the
// old one's last segment is closed when it stops, and the removal deletes the camera's files and
// rows and nothing else.
TEST_F(RecorderCamerasTest, SimulatorCameraAddedUpdatedAndRemoved) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(startRecorder(), 0);
    // A second camera with an event of its own, to show at the end that removing the first one
    // leaves it alone.
    const int other = addUnreachable("Elsewhere");
    int otherEvent = 0;
    ASSERT_EQ(DB::DBEvent::insertEvent(other, QNTest::utcTicks(2015, 1, 2, 0), kEventUser, std::nullopt,
                                       otherEvent),
              0);
    AutoContainer given = simulatorCamera(sim);
    std::string message;
    ASSERT_EQ(recorder_->addCamera(given.get(), message), 0);
    const int id = given->getParamInt(Id, false);
    ASSERT_TRUE(waitForVideo(id));
    // Video has arrived, but the first segment is still being written, so no row is committed yet.
    EXPECT_EQ(committedRows(id), 0);

    // Carries just the Id and the new name. The stream settings have to survive the update, or the
    // second graph would get no video.
    AutoContainer rename = Container::create();
    rename->setParamInt(Id, id);
    rename->setParam(Name, "Gate");
    ASSERT_EQ(recorder_->updateCamera(rename.get()), 0);
    // The stopped graph's segment may be committed after updateCamera() has returned, so the loop
    // has to run until the row shows up.
    ASSERT_TRUE(runUntil([&] { return committedRows(id) == 1; }, "the first graph's segment committed"));
    const uint64_t firstEnd =
        std::stoull(sql("SELECT END FROM FILES WHERE CHANNEL_KEY = " + std::to_string(id) + ";"));
    ASSERT_TRUE(waitForVideo(id));
    // This count includes open rows: one is the committed segment of the first graph, the other
    // the segment the second graph is writing.
    ASSERT_TRUE(runUntil(
        [&] {
            return std::stoi(sql("SELECT count(*) FROM FILES WHERE CHANNEL_KEY = " + std::to_string(id) +
                                 ";")) == 2;
        },
        "the second graph's segment"));

    // Played back: the span, the oldest file and its samples.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    ASSERT_EQ(recorder_->getRecordedSegments(id, 0, UINT64_MAX, spans), 0);
    // The two segments were written by different graphs, yet they must come back as one continuous
    // span.
    ASSERT_EQ(spans.size(), 1u);
    uint64_t oldestStart = 0, oldestEnd = 0;
    ASSERT_EQ(recorder_->getOldestRecordingTime(id, oldestStart, oldestEnd), 0);
    EXPECT_EQ(oldestStart, spans[0].first);
    EXPECT_EQ(oldestEnd, firstEnd);
    auto played = std::make_shared<SampleCount>();
    // The samples and the end of the stream are checked right after the call, without running the
    // loop, so playback must have finished by the time it returns.
    ASSERT_EQ(recorder_->getRecordedImage(played, id, oldestStart, oldestEnd), 0);
    EXPECT_GE(played->video, 25);
    EXPECT_EQ(played->eos, 1);

    // Removed while its graph writes: the files go once the last segment is committed.
    ASSERT_TRUE(waitForVideo(id));
    const std::vector<std::string> before = recordingFiles(id);
    for (const std::string& f : before) EXPECT_TRUE(fs::exists(f)) << f;
    ASSERT_EQ(recorder_->removeCamera(id), 0);
    EXPECT_EQ(recorder_->getGraph(id), nullptr);
    ASSERT_TRUE(runUntil(
        [&] {
            return sql("SELECT count(*) FROM FILES WHERE CHANNEL_KEY = " + std::to_string(id) + ";") == "0";
        },
        "the removed camera's rows deleted"));
    // Checked without a further wait: once the rows are gone, the files must be gone too.
    for (const std::string& f : before) EXPECT_FALSE(fs::exists(f)) << f;
    // The segment it was writing went too.
    const std::string folder = "/cam__" + std::to_string(id) + "/";
    // The list taken before the removal holds committed files alone, so the folder is searched as
    // well. The slashes around its name keep camera 1 from matching the folder of camera 12.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(storageFolder()))
        EXPECT_FALSE(e.is_regular_file() && e.path().string().find(folder) != std::string::npos) << e.path();
    EXPECT_EQ(sql("SELECT count(*) FROM CHANNELS WHERE ID = " + std::to_string(id) + ";"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM EVENTS WHERE CHANNEL_KEY = " + std::to_string(id) + ";"), "0");
    // The other camera keeps its channel and its events.
    EXPECT_EQ(sql("SELECT count(*) FROM CHANNELS WHERE ID = " + std::to_string(other) + ";"), "1");
    EXPECT_EQ(sql("SELECT count(*) FROM EVENTS WHERE CHANNEL_KEY = " + std::to_string(other) + ";"), "1");
    EXPECT_EQ(recorder_->getCameraIds(), std::vector<int>{other});
}

// A configuration that is lost (deleted, or cut short) leaves a recorder without cameras: every
// recording stays, in the database and on disk, and the camera that comes back with its UUID
// finds its channel and its recordings again.
TEST_F(RecorderCamerasTest, LostConfigurationKeepsEveryRecording) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(startRecorder(), 0);
    AutoContainer given = simulatorCamera(sim);
    std::string message;
    ASSERT_EQ(recorder_->addCamera(given.get(), message), 0);
    const int id = given->getParamInt(Id, false);
    const std::string uuid = given->getParam(UUID, false);
    ASSERT_TRUE(waitForVideo(id));
    int eventId = 0;
    ASSERT_EQ(
        DB::DBEvent::insertEvent(id, QNTest::utcTicks(2015, 1, 2, 0), kEventUser, std::nullopt, eventId), 0);
    stopRecorder();  // the open segment is committed
    std::vector<std::string> files;
    std::string rows, events;
    // Takes a snapshot of files, rows and events to compare with after the loss. It is taken again
    // at the end of each round, because the camera added back may record more.
    auto stored = [&] {
        files = recordingFiles(id);
        rows = sql("SELECT ID, START, END, SIZE FROM FILES ORDER BY ID;");
        events = sql("SELECT ID FROM EVENTS ORDER BY ID;");
    };
    stored();
    ASSERT_FALSE(files.empty());

    struct Loss {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Loss> losses = {
        {"deleted",
         [&] {
             fs::remove(configFile());
             fs::remove(configFile() + ".2");
         }},
        {"truncated",
         [&] {
             // Both files are cut, so neither can stand in for the other. file_size() throws if
             // one is missing, so this round relies on the previous one having saved the
             // configuration again.
             for (const std::string& f : {configFile(), configFile() + ".2"})
                 fs::resize_file(f, fs::file_size(f) / 2);
         }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        loss.apply();
        QNTest::LogCapture log;
        ASSERT_EQ(startRecorder(), 0);
        EXPECT_TRUE(recorder_->getCameraIds().empty());
        // Runs the loop for a second so that any deletion the start might have set off has time to
        // happen before the rows and files are compared.
        QNTest::runFor(*loop_, 1s);
        EXPECT_EQ(sql("SELECT ID, START, END, SIZE FROM FILES ORDER BY ID;"), rows);
        EXPECT_EQ(sql("SELECT ID FROM EVENTS ORDER BY ID;"), events);
        EXPECT_EQ(sql("SELECT ID FROM CHANNELS WHERE GUID = '" + uuid + "';"), std::to_string(id));
        for (const std::string& f : files) EXPECT_TRUE(fs::exists(f)) << f;
        EXPECT_EQ(log.count("recordings kept of channels that no camera uses"), 1u);

        // Back with its UUID: its old channel key, and its recordings are its own again.
        AutoContainer again = simulatorCamera(sim);
        // Replaces the fresh UUID of the new container; with the old one, the camera is matched to
        // its existing channel row and gets the same Id.
        again->setParam(UUID, uuid);
        ASSERT_EQ(recorder_->addCamera(again.get(), message), 0);
        EXPECT_EQ(again->getParamInt(Id, false), id);
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        ASSERT_EQ(recorder_->getRecordedSegments(id, 0, UINT64_MAX, spans), 0);
        EXPECT_FALSE(spans.empty());
        // Stopping commits the open segment and leaves the configuration files to be damaged by
        // the next round; the snapshot must be taken after it, or it would miss that segment's
        // final row.
        stopRecorder();
        stored();
    }
}

}  // namespace
