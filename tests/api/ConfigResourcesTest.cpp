// The schedules, storage, space-used and system resources over a real recorder: tables of
// requests in order with the reply bytes; sqlite3 reads back the locations and the recordings the
// replies describe; uname and /etc/os-release give the host values; the port change's restart
// comes after its reply.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/HttpServer/CRUD/Schedule.h"
#include "QNLib/HttpServer/CRUD/Storage.h"
#include "QNLib/HttpServer/CRUD/SystemInfo.h"
#include "QNLib/Util/IProgramTerminator.h"
#include "QNLib/Util/QNTime.h"
#include "QNLibOS/Linux/SystemIdentity.h"
#include "tests/api/ConfigTestSupport.h"
#include "tests/storage/StorageTestSupport.h"

namespace {

using namespace QNLib;
using QNTest::Caller;
using QNTest::errorBody;
using QNTest::Op;
using QNTest::successBody;
namespace fs = std::filesystem;
namespace pt = boost::property_tree;

// Describes one request and the exact reply bytes it must give. The caller and the query come last
// with defaults, so a row that names neither is sent by the administrator without query
// parameters.
struct Row {
    const char* what;
    Op op;
    std::string id;
    std::string body;
    std::string expected;
    Caller caller = Caller::Admin;
    HttpServer::QueryParams query = {};
};

// Stands in for the real terminator, so a requested restart raises a counter and the test process
// goes on running.
class CountingTerminator : public IProgramTerminator {
public:
    void terminate(Termination) override { ++calls; }
    int calls = 0;
};

class ConfigResourcesTest : public QNTest::ConfigFixture {
protected:
    // Sends the rows one after another to the same handler, so a row sees the state its
    // predecessors left and the order in a table matters. The expected status is 200 even for
    // refusals, since those are told apart by the body. EXPECT is used, so one mismatch is
    // reported under the row's name and the remaining rows still run.
    void run(HttpServer::ICRUD& handler, const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            const QNTest::Reply reply = call(handler, row.op, row.caller, row.id, row.body, row.query);
            EXPECT_EQ(reply.status, 200) << row.what;
            EXPECT_EQ(reply.body, row.expected) << row.what;
        }
    }
    // Puts a camera straight into the configuration tree without going through a handler. The
    // returned pointer belongs to the tree and lets a test set further parameters on the new
    // child.
    Container* addCameraInTree(int id, const std::string& name) {
        Container* camera = recorder_->getConfiguration()->obtainNamedChild(ctCameras)->addNewChild();
        camera->setParamInt(Id, id);
        camera->setParam(Name, name);
        return camera;
    }
    // Asks the recorder's database directly, so a stored value can be checked independently of
    // what a handler replies.
    std::string sql(const std::string& query) { return QNTest::sqlite(databasePath(), query); }
};

// ---- schedules

// A schedule object as the resource writes it: Id, Name, Comment, Schedule, then Optional.
std::string scheduleJson(const std::string& id, const std::string& name, const std::string& comment,
                         const std::string& week, bool optional) {
    // The texts are inserted as they are, so a name with a quote must be passed already escaped.
    // The comma before Optional travels with that member, which keeps the object valid when it is
    // left out.
    return "{\n    \"Id\": \"" + id + "\",\n    \"Name\": \"" + name + "\",\n    \"Comment\": \"" + comment +
           "\",\n    \"Schedule\": \"" + week + "\"" + (optional ? ",\n    \"Optional\": \"1\"" : "") +
           "\n}\n";
}

// Follows one schedule from creation through renaming, a new week and use by cameras to its
// removal, with refused requests between the steps to show that they change nothing.
TEST_F(ConfigResourcesTest, SchedulesInOrder) {
    HttpServer::CRUD::Schedule schedules(recorder_.get());
    // The built-in ones, as the recorder holds them.
    const Container* slot = recorder_->getSchedules();
    ASSERT_NE(slot, nullptr);
    std::string builtIn;
    int last = 0;
    for (int i = 0; i < slot->getChildrenCount(); ++i) {
        const Container* s = slot->getChildAt(i);
        // Built-in schedules are expected with an empty Comment, as no camera has been added yet,
        // and without the Optional member. The comma goes before each item but the first.
        builtIn += std::string(i ? "," : "") + scheduleJson(s->getParam(Id, false), s->getParam(Name, false),
                                                            "", s->getParam(Schedule, false), false);
        // Keeps the highest ID instead of the last one read, so the expected next ID does not
        // depend on the order of the children. With IDs 1, 2 and 5 the new schedule would have to
        // get 6.
        last = std::max(last, s->getParamInt(Id, false));
    }
    const std::string next = std::to_string(last + 1);
    // A week is one character per hour, 7 * 24 = 168. The rows with 167 and 169 characters are the
    // nearest wrong lengths on either side.
    const std::string week(168, '1');
    // The length is again 24 + 144 = 168, but the content differs from the first week, so a later
    // read shows whether the update was really stored.
    const std::string nights = std::string(24, '0') + std::string(144, '1');
    const std::string firstBuiltIn = slot->getChildAt(0)->getParam(Id, false);
    // The refused creations come before the accepted one, which must still get the highest ID plus
    // one: a failed attempt uses up no ID, and the 77 in the body is ignored. Likewise the 99 in
    // the update body does not move the schedule, because the path decides which one is meant. The
    // table relies on 99 not being the ID of an existing schedule.
    run(schedules,
        {
            {"built-in list", Op::List, "", "", "[" + builtIn + "]", Caller::Viewer3},
            {"167 hours", Op::Create, "", "{\"Name\": \"Short\", \"Schedule\": \"" + week.substr(1) + "\"}",
             errorBody("could not add schedule")},
            {"169 hours", Op::Create, "", "{\"Name\": \"Long\", \"Schedule\": \"" + week + "1\"}",
             errorBody("could not add schedule")},
            {"no week", Op::Create, "", "{\"Name\": \"None\"}", errorBody("could not add schedule")},
            {"not JSON", Op::Create, "", "{\"Name\"", errorBody("could not parse JSON")},
            {"added", Op::Create, "",
             "{\"Name\": \"say \\\"hi\\\"\", \"Schedule\": \"" + week + "\", \"Id\": \"77\"}",
             successBody("schedule is added", next)},
            {"got, the quote escaped", Op::Get, next, "",
             scheduleJson(next, "say \\\"hi\\\"", "", week, true), Caller::ViewerAll},
            {"no such schedule", Op::Get, "99", "", errorBody("unexpected schedule ID")},
            {"bad id", Op::Get, "1.5", "", errorBody("unexpected request")},
            {"renamed by path id", Op::Update, next, "{\"Id\": \"99\", \"Name\": \"Nights\"}",
             successBody("schedule is updated")},
            {"week kept", Op::Get, next, "", scheduleJson(next, "Nights", "", week, true)},
            {"new week", Op::Update, next, "{\"Schedule\": \"" + nights + "\"}",
             successBody("schedule is updated")},
            {"short week on update", Op::Update, next, "{\"Schedule\": \"1\"}",
             errorBody("could not update schedule")},
            {"update of a built-in one", Op::Update, firstBuiltIn, "{\"Name\": \"x\"}",
             errorBody("could not update schedule")},
            {"update of none", Op::Update, "99", "{\"Name\": \"x\"}", errorBody("could not update schedule")},
            {"update not JSON", Op::Update, next, "[", errorBody("could not parse JSON")},
            {"remove of a built-in one", Op::Remove, firstBuiltIn, "",
             errorBody("could not delete schedule")},
        });
    // Two cameras use it: their names are its Comment, and it stays.
    addCameraInTree(3, "Gate")->setParam(ScheduleMailOnMotion, next);
    // This camera refers to the schedule through a different parameter than the first one, so both
    // kinds of reference have to count as use.
    addCameraInTree(4, "Yard")->setParam(Schedule, next);
    // Reading the schedule here also proves that the refused one-character week did not overwrite
    // the earlier one.
    run(schedules, {
                       {"in use", Op::Get, next, "", scheduleJson(next, "Nights", "Gate,Yard", nights, true)},
                       {"remove in use", Op::Remove, next, "", errorBody("could not delete schedule")},
                   });
    // With the cameras gone nothing refers to the schedule any more, so the same removal that was
    // just refused must now succeed.
    recorder_->getConfiguration()->getNamedChild(ctCameras)->removeAllChildren();
    run(schedules, {
                       {"removed", Op::Remove, next, "", successBody("schedule is deleted")},
                       {"gone", Op::Get, next, "", errorBody("unexpected schedule ID")},
                       {"remove again", Op::Remove, next, "", errorBody("could not delete schedule")},
                   });
}

// ---- storage locations

TEST_F(ConfigResourcesTest, StorageLocationsFromAMountTable) {
    // Switches one location on and off through the resource and compares three views of it: the
    // reply, the database row and the folders on disk.
    HttpServer::CRUD::Storage storage(recorder_.get());
    // Two volumes of our own, one with a backslash in its folder name (the table writes it "\134").
    const fs::path plain = dir_.path() / "volumes" / "disk1";
    // The C++ literal yields the folder name disk\2. In the mount table the same name is written
    // disk\1342, where \134 is the octal code of the backslash and the final 2 belongs to the
    // name.
    const fs::path slashed = dir_.path() / "volumes" / "disk\\2";
    fs::create_directories(plain);
    fs::create_directories(slashed);
    const fs::path table = dir_.path() / "mounts";
    QNTest::writeText(table, "/dev/sdx1 " + plain.string() + " ext4 rw 0 0\n/dev/sdx2 " +
                                 (dir_.path() / "volumes" / "disk\\1342").string() + " ext4 rw 0 0\n");
    recorder_->getVideoFolderManager()->setMountTable(table.string());
    // Must be taken before the first request, because the end of the test treats a path missing
    // from this snapshot as newly made.
    const auto before = QNTest::treeSnapshot(dir_.path() / "volumes");
    // The volumes share the temporary folder's device, which already holds the default location,
    // so the list does not offer them; their candidate folder is entered as the list enters a
    // volume's.
    const std::string folder = (slashed / "Vistrel").string();
    int key = 0;
    // A result of 0 means success and fills in the key. ASSERT is needed here, since the requests
    // and queries below all build on that key.
    ASSERT_EQ(DB::DBLocation::insertPath(folder, key), 0);
    const std::string slashedKey = std::to_string(key);
    run(storage,
        {
            {"on", Op::Update, slashedKey, "{\"IsRecording\": \"1\"}", successBody("storage is updated")},
        });

    const QNTest::Reply listed = call(storage, Op::List, Caller::Viewer3);
    // The reply is a bare array, so it is wrapped in an object to give it the name l for the
    // lookup. The elements of a property tree array have empty keys, which is why the key is
    // unused in the loop.
    pt::ptree locations;
    std::istringstream in("{\"l\": " + listed.body + "}");
    ASSERT_NO_THROW(pt::read_json(in, locations)) << listed.body;
    int seen = 0;
    for (const auto& [unused, location] : locations.get_child("l")) {
        // These two checks stand before the filter on the ID, so they cover each listed location,
        // including ones the test did not add. The empty default lets a location without the
        // member pass.
        EXPECT_EQ(location.get<std::string>("Address", "").find('\\'), std::string::npos) << listed.body;
        EXPECT_EQ(location.get<std::string>("Name", "").find('\\'), std::string::npos) << listed.body;
        if (location.get<std::string>("Id") != slashedKey) continue;
        ++seen;
        // The name comes from the volume's folder, not from the recording folder inside it, and
        // the backslash is sent as an underscore: disk\2 becomes disk_2.
        EXPECT_EQ(location.get<std::string>("Name"), "disk_2");
        EXPECT_EQ(location.get<std::string>("Address"),
                  (dir_.path() / "volumes" / "disk_2" / "Vistrel").string());
        EXPECT_EQ(location.get<std::string>("IsRecording"), "1");
        // The capacity depends on the machine's disk, so the test looks just for a decimal point
        // and not for a number.
        EXPECT_NE(location.get<std::string>("Capacity").find('.'), std::string::npos);
    }
    // Without this count the test would pass if the location were missing from the list, because
    // the comparisons in the loop would then be skipped. It also catches a location listed twice.
    EXPECT_EQ(seen, 1) << listed.body;
    // The stored folder keeps its backslash; only the copy sent out changed.
    EXPECT_EQ(sql("SELECT PATH FROM PATHS WHERE ID = " + slashedKey), folder);
    EXPECT_TRUE(fs::is_directory(folder));

    const std::string enabled = "SELECT ENABLED FROM LOCATIONS WHERE PATH_KEY = " + slashedKey;
    EXPECT_EQ(sql(enabled), "1");
    // An update without IsRecording switches the location off; it does not mean "leave as it is".
    // The location was switched on before, so the change shows in the database.
    run(storage,
        {
            {"off without IsRecording", Op::Update, slashedKey, "{}", successBody("storage is updated")},
        });
    EXPECT_EQ(sql(enabled), "0");
    // The property tree keeps the JSON value as the text true, so this row covers a second
    // spelling of "on" beside the 1 used earlier.
    run(storage, {
                     {"on by true", Op::Update, slashedKey, "{\"IsRecording\": true}",
                      successBody("storage is updated")},
                 });
    EXPECT_EQ(sql(enabled), "1");
    // The location is switched off first, so the check after the table shows that none of the
    // refused requests switched it on again.
    run(storage,
        {
            {"off by 0", Op::Update, slashedKey, "{\"IsRecording\": \"0\"}",
             successBody("storage is updated")},
            {"unknown key", Op::Update, "999999", "{\"IsRecording\": \"1\"}", errorBody("unknown path key")},
            {"not a number", Op::Update, "../x", "{\"IsRecording\": \"1\"}", errorBody("unexpected request")},
            {"not JSON", Op::Update, slashedKey, "{\"IsRecording\": ", errorBody("could not parse JSON")},
            {"no create", Op::Create, "", "{}", errorBody("could not create resource")},
            {"no get", Op::Get, slashedKey, "", errorBody("could not get resource")},
        });
    EXPECT_EQ(sql(enabled), "0");
    // Outside input made nothing but the recording folder of the location switched on.
    for (const auto& [path, unused] : QNTest::treeSnapshot(dir_.path() / "volumes")) {
        // Searching backwards from position 0 can match just at the start, which makes this a
        // prefix test. The added slash limits it to paths inside the folder, so a sibling whose
        // name merely begins the same way is not accepted.
        bool known = path.rfind(slashed.string() + "/", 0) == 0;
        for (const auto& [old, also] : before) known = known || old == path;
        EXPECT_TRUE(known) << path;
    }
}

// ---- space used

TEST_F(ConfigResourcesTest, SpaceUsedIsWhatTheFilesTableHolds) {
    // Checks the sums and times per camera against the database, with recordings placed on both
    // sides of the requested start.
    HttpServer::CRUD::SpaceUsed space(recorder_.get());
    addCameraInTree(3, "Gate");
    addCameraInTree(4, "Yard");
    addCameraInTree(5, "Old");
    int pathKey = 0;
    ASSERT_EQ(DB::DBLocation::insertPath(dataFolder() + "/disk", pathKey), 0);
    const uint64_t base = Util::Time::from3339("2024-03-01T10:00:00Z").getTicks();
    const uint64_t hour = 3600 * kTicksPerSecond;
    // Adds a closed recording of one minute. The ASSERT checks inside addRecording leave just that
    // helper when they fail, so the failure is reported but this test continues.
    auto addFile = [&](int channel, uint64_t start, int64_t size) {
        QNTest::addRecording(channel, pathKey, dataFolder() + "/disk/" + std::to_string(channel), start,
                             start + 60 * kTicksPerSecond, size);
    };
    // Camera 3 has one recording before the start and two after it, so its figures differ: 2500 +
    // 4096 = 6596 bytes since the start, 7596 in total, and an oldest time 49 hours before its
    // first one in the range.
    addFile(3, base - 48 * hour, 1000);
    addFile(3, base + hour, 2500);
    addFile(3, base + 2 * hour, 4096);
    // Camera 4 has nothing before the start, so its bytes equal its total and its start equals its
    // oldest time.
    addFile(4, base + 3 * hour, 7);
    addFile(5, base - 24 * hour, 99);  // nothing since the start: not listed

    const std::string start = "2024-03-01T10:00:00Z";
    // Builds the expected object from SQL. A recording counts when its end is after the start, so
    // one already running at that moment would be included whole. The camera needs at least one
    // such recording: otherwise MIN gives an empty text and std::stoull throws, so this cannot be
    // used for camera 5.
    auto entry = [&](int channel) {
        const std::string c = std::to_string(channel);
        const std::string s = std::to_string(base);
        auto time = [](const std::string& ticks) { return Util::ticksTo3339Z(std::stoull(ticks)); };
        return "{\n    \"id\": \"" + c + "\",\n    \"start\": \"" +
               time(sql("SELECT MIN(START) FROM FILES WHERE CHANNEL_KEY = " + c + " AND END > " + s)) +
               "\",\n    \"oldest\": \"" +
               time(sql("SELECT MIN(START) FROM FILES WHERE CHANNEL_KEY = " + c)) + "\",\n    \"bytes\": \"" +
               sql("SELECT SUM(SIZE) FROM FILES WHERE CHANNEL_KEY = " + c + " AND END > " + s) +
               "\",\n    \"total\": \"" + sql("SELECT SUM(SIZE) FROM FILES WHERE CHANNEL_KEY = " + c) +
               "\"\n}\n";
    };
    const std::string both = "[" + entry(3) + "," + entry(4) + "]";
    // Ties the SQL result to a sum known by hand. Otherwise a wrong query could agree with an
    // equally wrong reply.
    ASSERT_NE(both.find("\"bytes\": \"6596\""), std::string::npos) << both;
    const std::string everything = "SELECT SUM(SIZE) FROM FILES WHERE CHANNEL_KEY = 5";
    // The path ID is matched with its case, so ALL is refused. A missing start is an error, while
    // a start later than the recordings is a valid request with an empty list as its answer.
    run(space, {
                   {"since the start", Op::Get, "all", "", both, Caller::Admin, {{"start", start}}},
                   {"token", Op::Get, "all", "", both, Caller::Token, {{"start", start}}},
                   {"exact path id",
                    Op::Get,
                    "ALL",
                    "",
                    errorBody("unexpected resource"),
                    Caller::Admin,
                    {{"start", start}}},
                   {"no start", Op::Get, "all", "", errorBody("unexpected request")},
                   {"after everything",
                    Op::Get,
                    "all",
                    "",
                    "[]",
                    Caller::Admin,
                    {{"start", "2999-01-01T00:00:00Z"}}},
                   {"no list", Op::List, "", "", errorBody("could not list resources")},
               });
    // An unreadable start is the time 0: every camera with recordings counts, all of them.
    const QNTest::Reply all = call(space, Op::Get, Caller::Admin, "all", "", {{"start", "yesterday"}});
    // Camera 5 was left out above because its recording ended before the start. From time 0 it
    // must appear, with its full 99 bytes.
    EXPECT_NE(all.body.find("\"id\": \"5\""), std::string::npos) << all.body;
    EXPECT_NE(all.body.find("\"bytes\": \"" + sql(everything) + "\""), std::string::npos) << all.body;
}

// ---- system

TEST(HostSystem, VersionIsTheFirstTwoNumbersOfTheRelease) {
    struct Case {
        const char* release;
        const char* version;
    };
    // Both numbers must stand at the very beginning with a dot between them, and whatever follows
    // the second is dropped. When either is missing the result is empty, never a partial version
    // such as "6".
    for (const Case& c : std::vector<Case>{{"6.1.0-18-amd64", "6.1"},
                                           {"7.3.0-fc-v793", "7.3"},
                                           {"10.15", "10.15"},
                                           {"5.10.0+", "5.10"},
                                           {"6", ""},
                                           {"6.", ""},
                                           {".1", ""},
                                           {"6.x", ""},
                                           {"v6.1", ""},
                                           {"", ""}})
        EXPECT_EQ(osVersionFromRelease(c.release), c.version) << c.release;
    // Compares with the running kernel's own release, cut by grep under the same rule.
    EXPECT_EQ(getOsVersion(), QNTest::commandOutput("uname -r | grep -oE '^[0-9]+\\.[0-9]+'"));
}

TEST(HostSystem, FriendlyNameIsPrettyNameOrLinux) {
    QNTest::TempDir dir;
    struct Case {
        const char* text;
        const char* name;
    };
    // The value is read by shell quoting rules. In the second case two single-quoted pieces join,
    // so the pair of quotes between them vanishes and the double quotes stay. An empty value and a
    // missing key both fall back to Linux.
    for (const Case& c : std::vector<Case>{
             {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
             {"NAME=x\nPRETTY_NAME='It''s \"odd\"'\n", "Its \"odd\""},
             {"PRETTY_NAME=\"say \\\"hi\\\"\"\n", "say \"hi\""},
             {"PRETTY_NAME=\n", "Linux"},
             {"NAME=Only\n", "Linux"}}) {
        QNTest::writeText(dir.path() / "os-release", c.text);
        EXPECT_EQ(getFriendlyOsName((dir.path() / "os-release").string()), c.name) << c.text;
    }
    EXPECT_EQ(getFriendlyOsName((dir.path() / "none").string()), "Linux");
    // The shell's reading of the real file.
    const std::string shell = QNTest::commandOutput(". /etc/os-release; printf %s \"$PRETTY_NAME\"");
    // The shell gives an empty text when the file has no PRETTY_NAME, which is where the function
    // answers Linux.
    EXPECT_EQ(getFriendlyOsName(), shell.empty() ? "Linux" : shell);
}

TEST(SystemPorts, ReaderTakesIntegerTextsOnly) {
    struct Case {
        const char* body;
        std::optional<int> port;
    };
    // Three outcomes are kept apart: no value when the key is absent, INT_MIN when it is present
    // but not an integer, and otherwise the number, clamped to the range of int. A fraction is not
    // cut down, so 8443.5 does not turn into 8443. The reader leaves the port range alone: -1 and
    // 70000 pass through here, and the system update refuses them.
    for (const Case& c : std::vector<Case>{{"{\"p\": 8443}", 8443},
                                           {"{\"p\": \"8443\"}", 8443},
                                           {"{\"p\": \"+80\"}", 80},
                                           {"{\"p\": 0}", 0},
                                           {"{\"p\": -1}", -1},
                                           {"{\"p\": 70000}", 70000},
                                           {"{\"p\": 99999999999}", INT_MAX},
                                           {"{\"p\": -99999999999}", INT_MIN},
                                           {"{\"p\": \"x\"}", INT_MIN},
                                           {"{\"p\": 8443.5}", INT_MIN},
                                           {"{\"p\": 0.5}", INT_MIN},
                                           {"{\"p\": 1e999}", INT_MIN},
                                           {"{\"p\": 1e-999}", INT_MIN},
                                           {"{\"p\": \" 8443\"}", INT_MIN},
                                           {"{\"p\": \"\"}", INT_MIN},
                                           {"{\"p\": \"-\"}", INT_MIN},
                                           {"{\"p\": true}", INT_MIN},
                                           {"{\"p\": null}", INT_MIN},
                                           {"{\"p\": [8443]}", INT_MIN},
                                           {"{\"p\": {\"a\": 8443}}", INT_MIN},
                                           {"{\"p.q\": 1}", std::nullopt},
                                           {"{}", std::nullopt}}) {
        pt::ptree tree;
        std::istringstream in(c.body);
        pt::read_json(in, tree);
        EXPECT_EQ(HttpServer::CRUD::readPort(tree, "p"), c.port) << c.body;
    }
}

TEST_F(ConfigResourcesTest, SystemObjectPortsAndRestart) {
    CountingTerminator terminator;
    recorder_->setTerminator(&terminator);
    recorder_->setServerPorts(0, 44443);
    // The port parameter gets the same value as the port set before it, so the later row that
    // sends 44443 asks for no change.
    recorder_->setHttpsPortParam(44443);
    // The host values are passed in, so the expected bytes do not depend on the machine. The
    // quotes in the name show that the reply escapes them.
    HttpServer::CRUD::SystemInfo system(recorder_.get(), HttpServer::CRUD::HostInfo{"Debian \"12\"", "6.1"});
    const Container* root = recorder_->getConfiguration();
    // Builds the expected reply for a role. The version member is passed complete with its leading
    // comma, so an empty text leaves it out and the object remains valid.
    auto object = [&](const std::string& role, const std::string& osVersion) {
        return "{\n    \"version\": \"4\",\n    \"friendlyVersion\": \"1.38\",\n    \"name\": \"" +
               root->getParam(Name, false) + "\",\n    \"id\": \"" + root->getParam(Id, false) +
               "\",\n    \"cameras\": \"0\",\n    \"httpPort\": \"0\",\n    \"httpsPort\": \"44443\",\n"
               "    \"cloudId\": \"0\",\n    \"role\": \"" +
               role +
               "\",\n    \"os\": \"linux\",\n"
               "    \"friendlyOs\": \"Debian \\\"12\\\"\"" +
               osVersion + "\n}\n";
    };
    const std::string version = ",\n    \"osVersion\": \"6.1\"";
    // Nests 150 arrays. The body that uses it also holds an acceptable port, so the refusal comes
    // from the depth.
    const std::string deep = std::string(150, '[') + std::string(150, ']');
    std::string many = "{\"a\": [";
    // Makes 60,000 values in one flat array, which keeps the nesting shallow and lets the number
    // of values be the reason for the refusal. The port after the array must not be applied.
    for (int i = 0; i < 60'000; ++i) many += i ? ",0" : "0";
    many += "], \"httpsPort\": 1}";
    const std::string refused = errorBody("could not update the system");
    const std::string updated = successBody("system is updated");
    // Malformed or oversized bodies get one message and unacceptable ports another. An update that
    // names neither port, or repeats the current one, is accepted as a success. The cloud update
    // succeeds with a body that is not JSON, so it does not depend on the body.
    run(system,
        {
            {"token", Op::Get, "system", "", object("0", version), Caller::Token},
            {"a read-only user's own role", Op::Get, "system", "", object("1", version), Caller::Viewer3},
            {"diagnostics", Op::Get, "error", "", "{\n    \"errors\": \"\"\n}\n", Caller::ViewerAll},
            {"other", Op::Get, "other", "", errorBody("unexpected resource")},
            {"no list", Op::List, "", "", errorBody("could not list resources")},
            {"cloud", Op::Update, "cloud", "not read", successBody("update is pending")},
            {"other update", Op::Update, "ports", "{}", errorBody("expected resource: system")},
            {"not JSON", Op::Update, "system", "{\"httpsPort\": ", errorBody("unexpected request")},
            {"too deep", Op::Update, "system", "{\"httpsPort\": 1, \"x\": " + deep + "}",
             errorBody("unexpected request")},
            {"too many values", Op::Update, "system", many, errorBody("unexpected request")},
            {"70000", Op::Update, "system", "{\"httpsPort\": 70000}", refused},
            {"-1", Op::Update, "system", "{\"httpPort\": -1}", refused},
            {"beyond 32 bits", Op::Update, "system", "{\"httpsPort\": 99999999999}", refused},
            // A value the update does not take is refused, never passed over as if absent.
            {"a word", Op::Update, "system", "{\"httpPort\": \"x\"}", refused},
            {"a fraction", Op::Update, "system", "{\"httpsPort\": 8443.5}", refused},
            {"a half", Op::Update, "system", "{\"httpsPort\": 0.5}", refused},
            {"an exponent too large", Op::Update, "system", "{\"httpsPort\": 1e999}", refused},
            {"an exponent too small", Op::Update, "system", "{\"httpsPort\": 1e-999}", refused},
            {"a text", Op::Update, "system", "{\"httpsPort\": \"abc\"}", refused},
            {"an object", Op::Update, "system", "{\"httpsPort\": {\"a\": 1}}", refused},
            {"a good port beside a bad one", Op::Update, "system", "{\"httpPort\": 8080, \"httpsPort\": \"abc\"}",
             refused},
            {"neither port", Op::Update, "system", "{\"name\": \"x\"}", updated},
            {"the same port", Op::Update, "system", "{\"httpsPort\": \"44443\"}", updated},
        });
    EXPECT_EQ(recorder_->getHttpsPort(), 44443);
    // Runs the handlers that are ready now and returns without waiting.
    loop_->poll();
    EXPECT_EQ(terminator.calls, 0) << "nothing changed, nothing restarts";

    // A change: the reply is written at once, the restart comes about 2 s later on the loop.
    const QNTest::Reply reply =
        call(system, Op::Update, Caller::Admin, "system", "{\"httpsPort\": \"8443\"}");
    EXPECT_EQ(reply.body, updated);
    EXPECT_EQ(recorder_->getHttpsPort(), 8443);
    // Also settles the earlier row that paired 8080 with a bad HTTPS port: an update with one bad
    // value applies neither.
    EXPECT_EQ(recorder_->getHttpPort(), 0);
    loop_->poll();
    // The new port is already reported, but the restart still waits on its timer, so running the
    // ready handlers must not trigger it.
    EXPECT_EQ(terminator.calls, 0);
    // The limit is far above the expected 2 s to allow for a slow machine, and it makes a restart
    // that never comes fail the test instead of hanging it. Each pass runs at most one handler and
    // waits up to 200 ms, so the counter is checked again soon.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (terminator.calls == 0 && std::chrono::steady_clock::now() < deadline)
        loop_->run_one_for(std::chrono::milliseconds(200));
    EXPECT_EQ(terminator.calls, 1);

    // Without an os version the member is left out.
    HttpServer::CRUD::SystemInfo bare(recorder_.get(), HttpServer::CRUD::HostInfo{"Debian \"12\"", ""});
    // Puts the HTTPS port back from 8443, because the expected object has 44443 written into it.
    recorder_->setServerPorts(0, 44443);
    EXPECT_EQ(call(bare, Op::Get, Caller::Token, "system").body, object("0", ""));
}

}  // namespace
