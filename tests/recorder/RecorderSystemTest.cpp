// The recorder's schedules, storages, space used and system operations on a real data folder:
// the saved configuration, the database's rows (read back through the recorder, written with the
// rows' own calls, python3's sqlite3 for a write-ahead log) and the restart a change asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainerArchive.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/Devices/BaseHttpApi.h"
#include "QNLib/Devices/HttpApiRequest.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Util/IProgramTerminator.h"
#include "QNLib/Util/QNTime.h"
#include "tests/model/ContainerTestSupport.h"
#include "tests/recorder/RecorderFixture.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

// Loaded plain children keep one extra reference; their leak suppression names the function they
// are loaded under, which only the slow unwinder sees (see tests/lsan.supp).
extern "C" const char* __asan_default_options() {
    // AddressSanitizer looks this function up by its C name at startup, so it has C linkage and
    // stands outside the unnamed namespace. The deep stack limit keeps the loading function in the
    // trace even for children nested far down.
    return "fast_unwind_on_malloc=0:malloc_context_size=255";
}

namespace {

using namespace QNLib;
using QNLib::Recorder::RecorderOptions;
namespace CRUD = QNLib::Recorder::CRUD;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr uint64_t kSecond = kTicksPerSecond;
// The longest a wait may last before the test fails; a wait ends as soon as its condition holds.
constexpr milliseconds kDeadline{30000};

// By default a valid week with all 7 * 24 hours on. Other lengths make the texts that must be
// refused, and '0' makes a week that differs from the default one.
std::string week(size_t length = 168, char hour = '1') {
    return std::string(length, hour);
}

// The whole file, for comparing before and after. A file that can't be opened gives an empty
// string.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stands in for the real terminator: it notes the request and returns, so the recorder and the
// test carry on after a "restart". at holds the time of the latest call alone, so a test that
// measures a delay clears calls first.
class CountingTerminator : public IProgramTerminator {
public:
    void terminate(Termination how) override {
        calls.push_back(how);
        at = steady_clock::now();
    }
    std::vector<Termination> calls;
    steady_clock::time_point at;
};

// Gives a camera a known device type for the diagnostics line. It is created on a test's stack, so
// the test takes it off the camera again before returning.
class TestCameraType : public BaseHttpApi {
public:
    int getCategory() const override { return DeviceCategory::Camera; }
    std::string getFriendlyName() const override { return "Test | Diagnostics"; }
    std::string getDeviceType() const override { return "Test.diagnostics"; }
};

class RecorderSystemTest : public QNTest::RecorderFixture {
protected:
    void SetUp() override { ASSERT_EQ(0, start()); }

    int start() {
        RecorderOptions options;
        // Both paths lie in the test's own directory, so an import, which removes the service
        // definition, never reaches the one of the machine.
        options.oldRecorderFolder = oldFolder().string();
        options.oldRecorderPlist = plist().string();
        const int rc = startRecorder(options);
        // The terminator is set on each recorder that start brings up, because a new recorder
        // doesn't know the one given to its predecessor. The check covers a start that left no
        // recorder.
        if (recorder_) recorder_->setTerminator(&terminator_);
        return rc;
    }
    fs::path oldFolder() const { return dir_.path() / "old" / "com.qunell.nvr"; }
    fs::path plist() const { return dir_.path() / "LaunchDaemons" / "com.qunell.nvr.plist"; }
    fs::path databaseFile() const { return fs::path(databaseFolder()) / "qnnvr.db"; }

    Container* root() { return recorder_->getConfiguration(); }
    // The configuration as saved, as the next start loads it.
    QNTest::TreeGuard saved() const {
        QNTest::TreeGuard tree(Container::create());
        std::ifstream in(configFile(), std::ios::binary);
        AutoContainer holder = tree.root();
        loadContainerArchive(in, holder);
        return tree;
    }
    // A camera entered in the tree as a loaded configuration holds it (no graph is built).
    Container* addCameraInTree(int id, const std::string& name) {
        Container* camera = root()->obtainNamedChild(ctCameras)->addNewChild();
        camera->setParamInt(Id, id);
        camera->setParam(Name, name);
        return camera;
    }
    // No Id is set here; addSchedule gives it.
    AutoContainer scheduleGiven(const std::string& name, const std::string& text) {
        AutoContainer s = Container::create();
        s->setParam(Name, name);
        s->setParam(Schedule, text);
        return s;
    }
    // The schedule Ids a camera's setting offers.
    static std::vector<std::string> choices(const Container* camera, ParamName code) {
        const Capability* capability = nullptr;
        // find returns 0 when the capability is there. A camera without a setting of its own for
        // the code yields an empty list, which differs from any expected list of Ids.
        if (camera->getOwnCapabilities().find(code, capability) != 0) return {};
        return capability->values();
    }
    // A committed recording of the channel.
    void addFile(int channel, uint64_t start, uint64_t end, int64_t size) {
        // The path row is inserted with the first file, and 0 means that hasn't happened yet. The
        // key belongs to one database, so it has to be set back to 0 when the recorder starts on a
        // new one.
        if (pathKey_ == 0) {
            ASSERT_EQ(DB::DBLocation::insertPath(dataFolder() + "/disk", pathKey_), 0);
        }
        DB::FileRecord file;
        file.channel = channel;
        file.pathKey = pathKey_;
        file.folder = dataFolder() + "/disk/" + std::to_string(channel);
        file.start = start;
        int64_t id = 0;
        // Two steps, as for a real recording: the row is first inserted marked as open, then
        // committed with its end and size. Without the second step it would still count as being
        // written.
        ASSERT_EQ(DB::RecFileDB::insertMarkedFile(file, id), 0);
        ASSERT_EQ(DB::RecFileDB::commitFile(id, start, file.folder, end, size, false), 0);
    }

    CountingTerminator terminator_;
    int pathKey_ = 0;
};

// ---- schedules

TEST_F(RecorderSystemTest, AddedScheduleNeedsAFullWeekAndIsOfferedByEveryCamera) {
    // The cameras are there before the schedule is added, so the new choice has to be brought to
    // cameras that already exist.
    Container* gate = addCameraInTree(10, "Gate");
    Container* yard = addCameraInTree(11, "Yard");
    Container* schedules = recorder_->getSchedules();
    // One character too few, one too many, and none. A refused schedule must not use up an Id
    // either: after three refusals the counter is still 5 and the next good schedule gets 6, not
    // 9.
    for (size_t length : {167u, 169u, 0u}) {
        AutoContainer bad = scheduleGiven("Nights", week(length));
        EXPECT_EQ(-1, recorder_->addSchedule(bad.get())) << length;
        EXPECT_EQ(5, schedules->getChildrenCount());
        EXPECT_EQ(5, schedules->getParamInt(Id, false));
    }

    AutoContainer nights = scheduleGiven("Nights", week());
    ASSERT_EQ(0, recorder_->addSchedule(nights.get()));
    // The new Id is also written into the container that was passed in, so the caller learns it
    // without a search.
    EXPECT_EQ(6, nights->getParamInt(Id, false));
    ASSERT_EQ(6, schedules->getChildrenCount());
    // Positions count from 0, so index 5 is the sixth schedule.
    const Container* added = schedules->getChildAt(5);
    EXPECT_EQ("6", added->getParam(Id, false));
    EXPECT_EQ("Nights", added->getParam(Name, false));
    EXPECT_EQ(week(), added->getParam(Schedule, false));
    EXPECT_EQ("1", added->getParam(Optional, false));
    const std::vector<std::string> ids = {"1", "2", "3", "4", "5", "6"};
    for (const Container* camera : {gate, yard})
        for (ParamName code : {Schedule, ScheduleInEvent, ScheduleMailOnMotion, ScheduleNotifyiPhoneOnMotion})
            EXPECT_EQ(ids, choices(camera, code)) << camera->getParam(Name, false) << " " << code;

    // Saved, choices included; the counter goes on from there.
    {
        // The second camera and a setting other than Schedule are picked, to show that the choices
        // are saved beyond the first camera and the main setting.
        QNTest::TreeGuard tree = saved();
        const Container* savedSchedules = tree->getNamedChild(ctSchedules);
        ASSERT_EQ(6, savedSchedules->getChildrenCount());
        EXPECT_EQ(6, savedSchedules->getParamInt(Id, false));
        EXPECT_EQ("Nights", savedSchedules->getChildAt(5)->getParam(Name, false));
        EXPECT_EQ(ids, choices(tree->getNamedChild(ctCameras)->getChildAt(1), ScheduleMailOnMotion));
    }
    AutoContainer next = scheduleGiven("Weekend nights", week(168, '0'));
    ASSERT_EQ(0, recorder_->addSchedule(next.get()));
    EXPECT_EQ(7, next->getParamInt(Id, false));
}

TEST_F(RecorderSystemTest, RemoveRefusesUnknownDefaultAndUsedSchedules) {
    AutoContainer nights = scheduleGiven("Nights", week());
    ASSERT_EQ(0, recorder_->addSchedule(nights.get()));
    Container* camera = addCameraInTree(10, "Gate");
    // The only use is in the mail setting and not in Schedule, so the search for users has to
    // cover the other schedule settings too.
    camera->setParamInt(ScheduleMailOnMotion, 6);

    // The results tell the reasons apart: -1 for an Id no schedule has, -2 for a default one, -3
    // for one that a camera still uses. None of them may remove anything.
    EXPECT_EQ(-1, recorder_->removeSchedule(99));
    EXPECT_EQ(-2, recorder_->removeSchedule(1));
    EXPECT_EQ(-3, recorder_->removeSchedule(6));
    EXPECT_EQ(6, recorder_->getSchedules()->getChildrenCount());

    // Moving the camera to schedule 2 frees schedule 6. Its removal then also takes 6 out of the
    // camera's choices, so it can't be picked again.
    camera->setParamInt(ScheduleMailOnMotion, 2);
    EXPECT_EQ(0, recorder_->removeSchedule(6));
    EXPECT_EQ(5, recorder_->getSchedules()->getChildrenCount());
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5"}), choices(camera, ScheduleMailOnMotion));
    EXPECT_EQ(5, saved()->getNamedChild(ctSchedules)->getChildrenCount());
}

TEST_F(RecorderSystemTest, UpdateChangesOnlyWhatIsGiven) {
    AutoContainer nights = scheduleGiven("Nights", week());
    ASSERT_EQ(0, recorder_->addSchedule(nights.get()));
    Container* camera = addCameraInTree(10, "Gate");
    Container* schedule = recorder_->getSchedules()->getChildAt(5);

    struct Case {
        const char* id;
        // When empty, the update carries no Schedule at all, which is not the same as an empty
        // text.
        std::optional<std::string> text;
        int result;
    };
    // An unknown and an empty Id give -1, a default schedule -2, and a week one character off in
    // either direction -3.
    const Case refused[] = {{"99", std::nullopt, -1},
                            {"", std::nullopt, -1},
                            {"2", std::nullopt, -2},
                            {"6", week(167), -3},
                            {"6", week(169), -3}};
    for (const Case& c : refused) {
        AutoContainer update = Container::create();
        update->setParam(Id, c.id);
        // Every refused update also carries a new name. For the last two the name alone would be
        // acceptable, so the old name afterwards shows that an update is applied as a whole or not
        // at all.
        update->setParam(Name, "Renamed");
        if (c.text) update->setParam(Schedule, *c.text);
        EXPECT_EQ(c.result, recorder_->updateSchedule(update.get())) << c.id;
    }
    EXPECT_EQ("Nights", schedule->getParam(Name, false));
    EXPECT_EQ("Never", recorder_->getSchedules()->getChildAt(1)->getParam(Name, false));

    AutoContainer rename = Container::create();
    rename->setParam(Id, "6");
    rename->setParam(Name, "Late nights");
    ASSERT_EQ(0, recorder_->updateSchedule(rename.get()));
    // Read through the pointer taken before the update: the schedule is changed in place and not
    // replaced by a new child.
    EXPECT_EQ("Late nights", schedule->getParam(Name, false));
    EXPECT_EQ(week(), schedule->getParam(Schedule, false));
    const Capability* offered = nullptr;
    ASSERT_EQ(0, camera->getOwnCapabilities().find(Schedule, offered));
    // The label at index 5 belongs to schedule 6. A rename has to reach the camera's choices as
    // well, or the camera would go on offering the old name.
    EXPECT_EQ("Late nights", offered->getLabel(5));

    // The reverse of the rename: the week alone is given, so the new name must survive.
    AutoContainer reweek = Container::create();
    reweek->setParam(Id, "6");
    reweek->setParam(Schedule, week(168, '0'));
    ASSERT_EQ(0, recorder_->updateSchedule(reweek.get()));
    EXPECT_EQ("Late nights", schedule->getParam(Name, false));
    EXPECT_EQ(week(168, '0'), saved()->getNamedChild(ctSchedules)->getChildAt(5)->getParam(Schedule, false));
}

TEST_F(RecorderSystemTest, CommentNamesTheCamerasUsingEachSchedule) {
    addCameraInTree(10, "Gate")->setParamInt(Schedule, 3);
    Container* yard = addCameraInTree(11, "Yard");
    yard->setParamInt(Schedule, 3);
    yard->setParamInt(ScheduleInEvent, 3);  // named once all the same
    addCameraInTree(12, "Hall")->setParamInt(ScheduleNotifyiPhoneOnMotion, 4);
    addCameraInTree(13, "Shed")->setParamInt(ScheduleMailOnMotion, 3);

    Container* schedules = recorder_->getSchedules();
    // By position, so index 2 is schedule 3, with the cameras in tree order. Any of the four
    // settings counts as use. Hall and Shed have no Schedule value in the tree, and schedule 1
    // isn't credited with them.
    const char* expected[] = {"", "", "Gate,Yard,Shed", "Hall", ""};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(expected[i], schedules->getChildAt(i)->getParam(Comment, false)) << i;
}

// ---- storages and space

TEST_F(RecorderSystemTest, StoragesListTheLocationAndDisablingIsNotSaved) {
    const std::string folder = storageFolder() + "/Vistrel";
    // Looks the folder up in a given list, because getStorages hands out a list of its own on each
    // call and the earlier one doesn't follow later changes.
    auto find = [&](const AutoContainer& list) -> const Container* {
        return list->findChildByParam(Address, folder);
    };
    AutoContainer before = recorder_->getStorages();
    const Container* location = find(before);
    ASSERT_NE(nullptr, location);
    EXPECT_EQ(1, location->getParamInt(IsRecording, false));
    const int key = location->getParamInt(Id, false);
    const std::string saved = bytesOf(configFile());

    // The result is true on failure: a known key gives false for both disabling and enabling, and
    // the unknown key below gives true.
    EXPECT_FALSE(recorder_->setStorageEnabled(key, false));
    AutoContainer after = recorder_->getStorages();
    ASSERT_NE(nullptr, find(after));
    EXPECT_EQ(0, find(after)->getParamInt(IsRecording, false));
    // Compared byte for byte: the disabled state must not reach the configuration, so the file
    // can't carry it over to the next start.
    EXPECT_EQ(saved, bytesOf(configFile()));
    EXPECT_FALSE(recorder_->setStorageEnabled(key, true));
    EXPECT_TRUE(recorder_->setStorageEnabled(987654, true));
    // The lists are the caller's to take apart; their children are released here.
    before->releaseChildren(true);
    after->releaseChildren(true);
}

TEST_F(RecorderSystemTest, SpaceUsedHasAnEntryPerCameraRecordingSinceTheStart) {
    // The period begins a day ago, and old lies ten days before that, well outside it.
    const uint64_t since = nowFiletime() - 86400 * kSecond;
    const uint64_t old = since - 10 * 86400 * kSecond;
    addCameraInTree(10, "Gate");
    addCameraInTree(11, "Yard");  // only older recordings
    addCameraInTree(12, "Hall");  // none
    addFile(10, old, old + 60 * kSecond, 100);
    // This one straddles the beginning of the period: it starts 30 seconds before and ends 30
    // seconds after.
    addFile(10, since - 30 * kSecond, since + 30 * kSecond, 200);
    addFile(10, since + 100 * kSecond, since + 160 * kSecond, 400);
    addFile(11, old, old + 60 * kSecond, 50);
    addFile(99, since, since + 60 * kSecond, 800);  // a channel no camera has

    std::vector<CRUD::SpaceUsed> out;
    ASSERT_EQ(0, recorder_->getSpaceUsed(since, out));
    // Camera 11 has recordings, but none in the period; camera 12 has none; channel 99 has no
    // camera. That leaves one entry.
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(10, out[0].camera);
    // The start is that of the first recording reaching into the period, so it can lie before
    // since.
    EXPECT_EQ(since - 30 * kSecond, out[0].start);
    EXPECT_EQ(old, out[0].oldest);
    // A straddling recording counts in full, not in proportion: 200 + 400 = 600 in the period. The
    // total adds the old one: 100 + 600 = 700.
    EXPECT_EQ(600u, out[0].bytes);
    EXPECT_EQ(700u, out[0].total);

    out.clear();
    // A period that begins in the future is no error: the result is 0 with an empty list.
    ASSERT_EQ(0, recorder_->getSpaceUsed(nowFiletime() + 60 * kSecond, out));
    EXPECT_TRUE(out.empty());
}

// ---- system

TEST_F(RecorderSystemTest, SystemInfoDescribesTheRecorder) {
    addCameraInTree(10, "Gate");
    // The server's HTTP port is 8080 while the root's Port stays 0, and the info must then report
    // 0. Once Port is set below, 8080 is reported.
    recorder_->setServerPorts(8080, 8443);
    CRUD::SystemInfo info = recorder_->getSystemInfo();
    EXPECT_EQ("1.38", info.friendlyVersion);
    EXPECT_EQ(4, info.version);
    EXPECT_EQ(root()->getParam(Name, false), info.name);
    EXPECT_EQ(root()->getParam(Id, false), info.id);
    EXPECT_EQ("", info.planName);
    EXPECT_EQ(0, info.cloudId);
    EXPECT_EQ(1, info.cameras);
    EXPECT_EQ(0, info.httpPort);  // root Port 0: no HTTP server
    EXPECT_EQ(8443, info.httpsPort);
    root()->setParamInt(Port, 8080);
    EXPECT_EQ(8080, recorder_->getSystemInfo().httpPort);
}

TEST_F(RecorderSystemTest, UnchangedPortsSaveAndKeepRunning) {
    const int https = recorder_->getHttpsPort();
    // With the file gone, finding it again shows that setPorts saves even when neither port
    // changes.
    fs::remove(configFile());
    ASSERT_EQ(0, recorder_->setPorts(0, https));
    EXPECT_TRUE(fs::exists(configFile()));
    EXPECT_EQ(0, recorder_->setPorts(std::nullopt, std::nullopt));
    // Longer than the two seconds after which a changed port brings the restart, so a restart
    // asked for by mistake would be caught.
    QNTest::runFor(*loop_, milliseconds(3000));
    EXPECT_TRUE(terminator_.calls.empty());
}

TEST_F(RecorderSystemTest, PortOutsideTheRangeChangesNothing) {
    const std::string saved = bytesOf(configFile());
    const int https = recorder_->getHttpsPort();
    QNTest::LogCapture log;
    // The pairs are HTTP, then HTTPS. The last two join a good port with a bad one, and the good
    // one must not be applied either. 65536 is the first value past the top; 65535 is accepted in
    // the next test.
    const std::pair<std::optional<int>, std::optional<int>> refused[] = {
        {70000, std::nullopt}, {std::nullopt, -1}, {8080, 65536}, {-1, 8443}};
    for (const auto& [http, httpsPort] : refused) EXPECT_EQ(-1, recorder_->setPorts(http, httpsPort));
    EXPECT_EQ(0, recorder_->getHttpPort());
    EXPECT_EQ(https, recorder_->getHttpsPort());
    EXPECT_EQ(saved, bytesOf(configFile()));
    // This text is also the beginning of "changed HTTPS", so the count of 0 covers both ports.
    EXPECT_EQ(0u, log.count("changed HTTP"));
    EXPECT_EQ(4u, log.count("port out of range"));
    QNTest::runFor(*loop_, milliseconds(2500));
    EXPECT_TRUE(terminator_.calls.empty());
}

TEST_F(RecorderSystemTest, NewPortIsSavedAndTheProgramRestartsTwoSecondsLater) {
    struct Case {
        std::optional<int> http, https;
        const char* line;
    };
    // Both cases run on the same recorder, each leaving the other port unset. The file at the end
    // must hold both numbers, so the second call may not undo the first.
    for (const Case& c : {Case{std::nullopt, 65535, "changed HTTPS Port + 65535"},
                          Case{8080, std::nullopt, "changed HTTP Port + 8080"}}) {
        terminator_.calls.clear();
        QNTest::LogCapture log;
        // Taken before the call, so the measured time can't come out shorter than the real delay.
        const auto asked = steady_clock::now();
        ASSERT_EQ(0, recorder_->setPorts(c.http, c.https));
        EXPECT_EQ(1u, log.count(c.line)) << c.line;
        // Matches the HTTPS line too. A count of 1 means that the port left out wasn't logged as
        // changed.
        EXPECT_EQ(1u, log.count("changed HTTP")) << c.line;
        ASSERT_TRUE(QNTest::runUntil(
            *loop_, [&] { return !terminator_.calls.empty(); }, kDeadline, "restart"));
        // Two seconds, less 10 ms of tolerance for the timer.
        EXPECT_GE(terminator_.at - asked, milliseconds(1990));
        EXPECT_EQ(std::vector<Termination>{Termination::Restart}, terminator_.calls);
    }
    QNTest::TreeGuard tree = saved();
    EXPECT_EQ(8080, tree->getParamInt(Port, false));
    EXPECT_EQ(65535, tree->getParamInt(Port2, false));
}

TEST_F(RecorderSystemTest, DiagnosticsLineNamesEachCameraAndItsType) {
    TestCameraType type;
    Container* gate = addCameraInTree(10, "Gate");
    gate->setApi(&type);
    gate->setParam(Address, "192.0.2.7");
    gate->setParam(Port, "8081");
    // The parameter is given by its number; its value is what stands after the ">" in the line.
    gate->setParam(static_cast<ParamName>(10008), "http://192.0.2.7:8082");
    addCameraInTree(11, "Yard")->setParam(Address, "192.0.2.8");

    QNTest::LogCapture log;
    recorder_->logDiagnostics();
    EXPECT_EQ(1u, log.count("192.0.2.7:8081>http://192.0.2.7:8082 + Test.diagnostics"));
    // A camera without port and device type keeps the same form: the fields stay empty, the
    // separators remain, and a fixed text takes the place of the type.
    EXPECT_EQ(1u, log.count("192.0.2.8:> + no device type"));
    // type dies at the end of this function while the camera stays in the tree, so the pointer is
    // taken away first.
    gate->setApi(nullptr);
}

// ---- import of the earlier recorder's files

class RecorderImportTest : public RecorderSystemTest {
protected:
    // The earlier recorder's folder: a configuration it saved with camera 7 "Porch", and its
    // database with one committed row and a second one that only its write-ahead log holds.
    void makeOldRecorder(const fs::path& folder) {
        // Each call works on a new database, where a key from an earlier pass would have no path
        // row.
        pathKey_ = 0;
        addCameraInTree(7, "Porch");
        ASSERT_EQ(0, recorder_->save());
        addFile(7, kDay, kDay + 60 * kSecond, 1000);
        // The recorder has to let go of its files before the folder is moved.
        stopRecorder();
        fs::create_directories(folder);
        // The whole storage folder is moved away, so the start at the end of this function finds
        // none and sets up fresh defaults: the current files that an import is to replace.
        fs::rename(storageFolder(), folder / "qn_storage");
        const fs::path db = folder / "qn_storage" / "qndb" / "qnnvr.db";
        const fs::path script = dir_.path() / "wal_row.py";
        // The stream is a temporary and closes at the end of the statement, so the script is
        // complete on disk before python3 runs it.
        std::ofstream(script)
            << "import os, sqlite3, sys\n"
               "c = sqlite3.connect(sys.argv[1])\n"
               "c.execute('PRAGMA wal_autocheckpoint=0')\n"
               "c.execute(\"INSERT INTO FILES (CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE)"
               " VALUES (7, 1, '/old', ?, ?, 2000)\", (int(sys.argv[2]), int(sys.argv[3])))\n"
               "c.commit()\n"
               "os._exit(0)\n";
        // Automatic checkpoints are off, and os._exit ends the process without closing the
        // connection, since a normal close would move the row into the database and delete the
        // log. The row starts two minutes after the first one and lasts one.
        ASSERT_TRUE(QNTest::run("python3 " + script.string() + " " + db.string() + " " +
                                std::to_string(kDay + 120 * kSecond) + " " +
                                std::to_string(kDay + 180 * kSecond)));
        ASSERT_TRUE(fs::exists(db.string() + "-wal"));
        ASSERT_EQ(0, start());
    }
    fs::path oldDatabase() const { return oldFolder() / "qn_storage" / "qndb" / "qnnvr.db"; }
    fs::path oldConfig() const { return oldFolder() / "qn_storage" / "qnnvr.config"; }
    // Files the import left beside the recorder's own.
    std::vector<std::string> leftovers() const {
        // Looks directly in the storage and database folders, where the recorder's own files lie,
        // and returns the paths so that a failing test can show them.
        std::vector<std::string> found;
        for (const fs::path& folder : {fs::path(storageFolder()), fs::path(databaseFolder())})
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().string().find(".import") != std::string::npos) found.push_back(entry.path());
        return found;
    }

    static constexpr uint64_t kDay = 130646304000000000;  // 2015-01-02 00:00:00 UTC
};

TEST_F(RecorderImportTest, OldFilesWithTheirLogReplaceTheCurrentOnesAtTheRestart) {
    for (bool withPlist : {true, false}) {
        SCOPED_TRACE(withPlist ? "with a service definition" : "without one");
        stopRecorder();
        fs::remove_all(storageFolder());
        // An old folder still there from the first pass would make the rename in makeOldRecorder
        // fail, as its target wouldn't be empty.
        fs::remove_all(oldFolder());
        ASSERT_EQ(0, start());
        terminator_.calls.clear();
        makeOldRecorder(oldFolder());
        if (withPlist) {
            fs::create_directories(plist().parent_path());
            std::ofstream(plist()) << "<plist/>";
        }
        const std::string oldConfigBytes = bytesOf(oldConfig());

        const auto asked = steady_clock::now();
        // An empty text means success; otherwise it is the reason for the failure.
        EXPECT_EQ("", recorder_->importOldRecorder());
        // Gone in the first pass because the import removed it. In the second it never existed,
        // and its absence must not make the import fail.
        EXPECT_FALSE(fs::exists(plist()));
        EXPECT_TRUE(leftovers().empty());
        // Checked before the restart is asked for: the files are exchanged within the call, and
        // the program only has to come back up on them.
        EXPECT_EQ(oldConfigBytes, bytesOf(configFile()));
        EXPECT_EQ(0600, static_cast<int>(fs::status(databaseFile()).permissions() & fs::perms::all));
        ASSERT_TRUE(QNTest::runUntil(
            *loop_, [&] { return !terminator_.calls.empty(); }, kDeadline, "restart"));
        // One second, less 10 ms of tolerance.
        EXPECT_GE(terminator_.at - asked, milliseconds(990));
        EXPECT_EQ(std::vector<Termination>{Termination::Restart}, terminator_.calls);

        // What the restarted program finds: both rows, the one of the log too.
        QNTest::TreeGuard tree = saved();
        ASSERT_EQ(1, tree->getNamedChild(ctCameras)->getChildrenCount());
        EXPECT_EQ("Porch", tree->getNamedChild(ctCameras)->getChildAt(0)->getParam(Name, false));
        const std::string sqlite = "sqlite3 " + databaseFile().string();
        // Sorted by start, so 1000 is the row that was in the database and 2000 the one that only
        // the log held. Copying the database file alone would lose the second.
        EXPECT_EQ("1000\n2000",
                  QNTest::commandOutput(sqlite + " 'SELECT SIZE FROM FILES WHERE CHANNEL_KEY = 7"
                                                 " ORDER BY START'"));
        EXPECT_EQ("ok", QNTest::commandOutput(sqlite + " 'PRAGMA quick_check'"));
    }
}

TEST_F(RecorderImportTest, BadOrMissingSourceKeepsTheCurrentFiles) {
    // Made once and never spoiled itself; each case works on a copy of it.
    const fs::path golden = dir_.path() / "golden";
    makeOldRecorder(golden);
    fs::create_directories(plist().parent_path());
    std::ofstream(plist()) << "<plist/>";
    auto cut = [](const fs::path& path, uintmax_t size) { fs::resize_file(path, size); };
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* text;
    };
    const Case cases[] = {
        {"no database", [&] { fs::remove(oldDatabase()); }, "no file"},
        {"no configuration", [&] { fs::remove(oldConfig()); }, "no file"},
        {"not a database",
         [&] {
             // The log is removed as well, so that the test is about the database file alone and
             // SQLite finds no log beside it that belongs to other contents.
             fs::remove(oldDatabase().string() + "-wal");
             std::ofstream(oldDatabase(), std::ios::trunc) << std::string(8192, 'x');
         },
         "not a database"},
        {"truncated database",
         [&] {
             fs::remove(oldDatabase().string() + "-wal");
             // The first 4096 bytes keep SQLite's header, so the file still passes for a database
             // and must be found out by a closer look, with a message other than that for plain
             // text.
             cut(oldDatabase(), 4096);
         },
         "damaged"},
        {"truncated configuration", [&] { cut(oldConfig(), fs::file_size(oldConfig()) / 2); },
         "does not load"},
    };
    const std::string config = bytesOf(configFile());
    const std::string database = bytesOf(databaseFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parent folder goes too, so nothing spoiled by the case before is left under the
        // copy.
        fs::remove_all(oldFolder().parent_path());
        fs::create_directories(oldFolder());
        fs::copy(golden, oldFolder(), fs::copy_options::recursive);
        c.spoil();
        QNTest::LogCapture log;
        const std::string failure = recorder_->importOldRecorder();
        EXPECT_NE(std::string::npos, failure.find(c.text)) << failure;
        // The text returned to the caller is also logged, once, with the same wording.
        EXPECT_EQ(1u, log.count(failure + " + import"));
        EXPECT_EQ(config, bytesOf(configFile()));
        EXPECT_EQ(database, bytesOf(databaseFile()));
        EXPECT_TRUE(leftovers().empty());
        // The definition is created once before the loop, so it has to survive all five failures.
        // Removing it before the import has succeeded would leave the earlier recorder without its
        // service.
        EXPECT_TRUE(fs::exists(plist()));
        EXPECT_EQ(5, recorder_->getSchedules()->getChildrenCount());
    }
    // Longer than the one second after which a successful import asks for the restart, so a
    // restart from the last case would still be seen; those from earlier cases would be in calls
    // too, as it is never cleared here.
    QNTest::runFor(*loop_, milliseconds(1500));
    EXPECT_TRUE(terminator_.calls.empty());
}

}  // namespace
