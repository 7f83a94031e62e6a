// The event lists, the user event and the event thumbnails through the recorder's HTTP server:
// events stored by the recorder's event manager (motion events with their pictures), read back by
// curl as the token, an administrator and a read-only user whose cameras are {3}. Lists are read by
// Python's json and compared by their ids with the stored rows; one reply is compared byte for
// byte; thumbnails are the stored JPEGs (cmp, ffprobe) or the placeholder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Codecs/Video/JpegThumbnail.h"
#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/DatabaseWriter.h"
#include "QNLib/HttpServer/CRUD/EventsCRUD.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/JsonReplies.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using namespace QNLib;

const std::string kStart = "2026-12-05T08:04:00Z";
const uint64_t kT0 = Util::Time::from3339(kStart).getTicks();
constexpr uint64_t kSecond = kTicksPerSecond;
constexpr int kEventCount = 24;
const std::string kCamera3Name = "Gate \"3\" \\ yard";

enum Who { Token, Admin, Reader };
const char* const kWhoNames[] = {"token", "admin", "reader {3}"};

std::string error(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}

// The stored events: event i (id i + 1) at kT0 + 10 i s on camera 1 + i % 4, but event 5 on
// camera 9, which is not in the tree; every third a motion event with a picture and a rectangle,
// the others user events and disconnections, and event 7 of a code without a text.
struct Stored {
    int id = 0, device = 0, type = 0;
};

int deviceOf(int i) {
    return i == 5 ? 9 : 1 + i % 4;
}
int typeOf(int i) {
    if (i == 7) return 5000;
    return i % 3 == 0 ? 3000 : (i % 3 == 1 ? 200 : 100);
}

// A 640 x 480 JPEG picture with some detail.
AutoVideoSample picture() {
    std::vector<uint8_t> rgb(640 * 480 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) ^ (i / 1920));
    AutoVideoSample raw = VideoSample::create(stRGB24, 640, 480, std::move(rgb));
    AutoVideoSample jpeg;
    EXPECT_EQ(resizeSampleToJpeg(raw, jpeg, 640, 480, 0.8), 0);
    return jpeg;
}

pt::ptree tree(const std::string& text) {
    pt::ptree t;
    std::istringstream in(text);
    pt::read_json(in, t);
    return t;
}

class EventsApiTest : public QNTest::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        for (int i = 1; i <= 4; ++i)
            ASSERT_EQ(addRtspCamera(i == 3 ? kCamera3Name : "Camera " + std::to_string(i),
                                    QNTest::closedPort(), "/none"),
                      i);
        addUser("boss", "boss-pass", 0, {});
        addUser("viewer", "view-pass", 1, {3});
        const AutoVideoSample full = picture();
        for (int i = 0; i < kEventCount; ++i) {
            Event e;
            e.startTime = kT0 + static_cast<uint64_t>(i) * 10 * kSecond;
            e.device = deviceOf(i);
            e.type = typeOf(i);
            if (e.type == 3000) {
                e.picture = full;
                addRect(e, 0.25f, 0.5f, 0.125f, 0.75f);
            }
            recorder_->getEventManager()->addEvent(e);
            ASSERT_EQ(e.id, i + 1);
            stored_.push_back({e.id, e.device, e.type});
        }
        // The rows are written by the database's writer thread; the replies read what it wrote.
        DB::DatabaseWriter::flush();
        startApi();
    }
    void TearDown() override {
        EXPECT_EQ(QNTest::bodiesPythonCannotRead(jsonBodies_, dir_.path() / "replies"), "");
        ApiFixture::TearDown();
    }

    static std::string credentials(Who who) {
        switch (who) {
            case Token:
                return "-u 'x:TOKEN'";
            case Admin:
                return "-u 'boss:boss-pass'";
            case Reader:
                return "-u 'viewer:view-pass'";
        }
        return "";
    }
    QNTest::CurlReply get(Who who, const std::string& path, const std::string& method = "GET") {
        QNTest::CurlReply reply =
            curl("--path-as-is -g " + credentials(who) + (method == "GET" ? "" : " -X " + method), path);
        if (reply.status == 200) jsonBodies_.push_back(reply.body);
        return reply;
    }

    // The ids the recorder lists for rows first..last (ids), as who sees them, optionally of one
    // camera: events of cameras outside the tree never, others the user may not see neither.
    std::vector<int> visible(Who who, int first, int last, int camera = 0) const {
        std::vector<int> ids;
        for (const Stored& s : stored_) {
            if (s.id < first || s.id > last || s.device == 9) continue;
            if (camera != 0 && s.device != camera) continue;
            if (who == Reader && s.device != 3) continue;
            ids.push_back(s.id);
        }
        return ids;
    }
    // The ids of a list reply, in order; each member checked against the stored event.
    std::vector<int> listedIds(const std::string& body) {
        std::vector<int> ids;
        for (const auto& [key, event] : tree(body)) {
            EXPECT_EQ(key, "");
            const int id = event.get<int>("id");
            ids.push_back(id);
            if (id < 1 || id > kEventCount) continue;
            const Stored& s = stored_[id - 1];
            EXPECT_EQ(event.get<int>("device"), s.device);
            EXPECT_EQ(event.get<int>("type"), s.type);
            EXPECT_EQ(event.get<std::string>("time"),
                      Util::ticksTo3339Z(kT0 + static_cast<uint64_t>(id - 1) * 10 * kSecond));
        }
        return ids;
    }
    std::string thumbnailPath(int id) const {
        return (fs::path(DB::Database::getEventFolder()) / std::to_string(id / 100000) /
                (std::to_string(id) + ".jpg"))
            .string();
    }

    std::vector<Stored> stored_;
    std::vector<std::string> jsonBodies_;
};

std::string idsText(const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

std::string ticksText(uint64_t offsetSeconds) {
    return Util::ticksTo3339Z(kT0 + offsetSeconds * kSecond);
}

TEST_F(EventsApiTest, ListsAsEachUserSeesThem) {
    struct Case {
        std::string path;
        int first, last;  // the rows asked for; camera: one camera's
        int camera = 0;
    };
    const std::string window = "?starttime=" + kStart + "&duration=240";
    const std::vector<Case> cases = {
        {"/qnnvr/events/-20", 5, 24},
        {"/qnnvr/events/-20?count=3", 5, 24},  // the newest, whatever the count
        {"/qnnvr/events/0", 1, 10},
        {"/qnnvr/events/-0", 1, 10},
        {"/qnnvr/events/0?count=100", 1, 24},
        {"/qnnvr/events/12?count=5", 12, 16},
        {"/qnnvr/events/+5?count=2", 5, 6},  // the second row is camera 9's
        {"/qnnvr/events/0?count=0", 1, 24},  // no limit
        {"/qnnvr/events/0?count=-5", 1, 24},
        {"/qnnvr/events/-2147483648", 1, 24},
        {"/qnnvr/events/2147483647", 0, -1},
        {"/qnnvr/events/0?count=2147483647&overlay=0&deviceName=0&eventName=0", 1, 24},
        {"/qnnvr/deviceevents/3" + window, 1, 24, 3},
        {"/qnnvr/deviceevents/2" + window, 1, 24, 2},
        {"/qnnvr/deviceevents/+3" + window + "&count=0", 1, 24, 3},
        {"/qnnvr/deviceevents/3" + window + "&count=2", 1, 7, 3},     // ids 3 and 7
        {"/qnnvr/deviceevents/3" + window + "&count=-2", 19, 24, 3},  // ids 19 and 23
        {"/qnnvr/deviceevents/3" + window + "&count=-2147483648", 1, 24, 3},
        {"/qnnvr/deviceevents/3" + window + "&count=2147483647", 1, 24, 3},
        {"/qnnvr/deviceevents/3?starttime=" + ticksText(20) + "&duration=40", 1, 6, 3},  // [20 s, 60 s)
        {"/qnnvr/deviceevents/3?starttime=" + ticksText(20) + "&duration=41", 1, 7, 3},
        {"/qnnvr/deviceevents/3?starttime=" + kStart, 1, 6, 3},  // 60 s by default
        {"/qnnvr/deviceevents/3?starttime=" + kStart + "&duration=0", 0, -1},
        {"/qnnvr/deviceevents/3?starttime=" + ticksText(100) + "&duration=-50", 0, -1},
        {"/qnnvr/deviceevents/9" + window, 0, -1},  // not in the tree
        {"/qnnvr/deviceevents/3?starttime=2026-12-05T08:04:20.000Zjunk&duration=1", 3, 3, 3},
    };
    for (const Case& c : cases) {
        for (Who who : {Token, Admin, Reader}) {
            SCOPED_TRACE(c.path + " as " + kWhoNames[who]);
            const QNTest::CurlReply reply = get(who, c.path);
            ASSERT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body.front(), '[');
            EXPECT_EQ(reply.body.back(), ']');
            EXPECT_EQ(idsText(listedIds(reply.body)), idsText(visible(who, c.first, c.last, c.camera)));
            EXPECT_EQ(reply.body.find("overlay"), std::string::npos);
            EXPECT_EQ(reply.body.find("Name"), std::string::npos);
        }
    }
    // An empty list is "[]", and a camera the user may not see gives one.
    EXPECT_EQ(get(Token, "/qnnvr/events/2147483647").body, "[]");
    EXPECT_EQ(get(Reader, "/qnnvr/deviceevents/2" + window).body, "[]");
}

TEST_F(EventsApiTest, MembersTheQueryTurnsOn) {
    // Event 6 (id 7): camera 3's motion at 60 s with its rectangle, the whole reply as written.
    const std::string one = "/qnnvr/deviceevents/3?starttime=" + ticksText(60) + "&duration=1";
    const std::string expected =
        "[{\n"
        "    \"time\": \"" +
        ticksText(60) +
        "\",\n"
        "    \"id\": \"7\",\n"
        "    \"device\": \"3\",\n"
        "    \"type\": \"3000\",\n"
        "    \"overlay\": {\n"
        "        \"rects\": [\n"
        "            {\n"
        "                \"x\": \"0.25\",\n"
        "                \"y\": \"0.5\",\n"
        "                \"w\": \"0.125\",\n"
        "                \"h\": \"0.75\"\n"
        "            }\n"
        "        ]\n"
        "    },\n"
        "    \"deviceName\": \"Gate \\\"3\\\" \\\\ yard\",\n"
        "    \"eventName\": \"Motion Detected\"\n"
        "}\n]";
    EXPECT_EQ(get(Reader, one + "&overlay=1&deviceName=1&eventName=1").body, expected);
    EXPECT_EQ(get(Token, one + "&overlay=01&deviceName=+1&eventName=1").body, expected);
    // Exactly 1 turns a member on: 2, -1 and 0 do not.
    for (const std::string off : {"0", "2", "-1", "-0"}) {
        SCOPED_TRACE(off);
        const std::string body =
            get(Admin, one + "&overlay=" + off + "&deviceName=" + off + "&eventName=" + off).body;
        EXPECT_EQ(body.find("overlay"), std::string::npos) << body;
        EXPECT_EQ(body.find("Name"), std::string::npos) << body;
        EXPECT_EQ(listedIds(body), std::vector<int>{7});
    }
    // Every event of a list with names: the camera's Name, the type's text ("Unknown Event" for
    // 5000); overlays only on motion events.
    const pt::ptree all =
        tree(get(Token, "/qnnvr/events/0?count=100&overlay=1&deviceName=1&eventName=1").body);
    ASSERT_EQ(all.size(), 23u);
    for (const auto& [key, event] : all) {
        const int i = event.get<int>("id") - 1;
        SCOPED_TRACE(i);
        EXPECT_EQ(event.get<std::string>("deviceName"),
                  deviceOf(i) == 3 ? kCamera3Name : "Camera " + std::to_string(deviceOf(i)));
        EXPECT_EQ(event.get<std::string>("eventName"), Recorder::getEventFriendlyName(typeOf(i)));
        EXPECT_EQ(event.count("overlay"), typeOf(i) == 3000 ? 1u : 0u);
        EXPECT_EQ(event.count("duration"), 0u);
    }
    EXPECT_NE(get(Token, "/qnnvr/events/8?count=1&eventName=1").body.find("\"Unknown Event\""),
              std::string::npos);
}

TEST_F(EventsApiTest, RefusedRequests) {
    const std::string unexpected = error("unexpected request");
    const std::string window = "?starttime=" + kStart;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/qnnvr/events/abc", unexpected},
        {"/qnnvr/events/2147483648", unexpected},
        {"/qnnvr/events/-2147483649", unexpected},
        {"/qnnvr/events/1.5", unexpected},
        {"/qnnvr/events/%205", unexpected},
        {"/qnnvr/events/5x", unexpected},
        {"/qnnvr/events/0?count=abc", unexpected},
        {"/qnnvr/events/0?count=+5x", unexpected},
        {"/qnnvr/events/0?count=2147483648", unexpected},
        {"/qnnvr/events/0?count=1e3", unexpected},
        {"/qnnvr/events/0?overlay=true", unexpected},
        {"/qnnvr/events/0?deviceName=1.0", unexpected},
        {"/qnnvr/events", error("could not list resources")},
        {"/qnnvr/events/", error("could not list resources")},
        {"/qnnvr/events//", error("missing resource ID")},
        {"/qnnvr/deviceevents/3", unexpected},             // no starttime
        {"/qnnvr/deviceevents/3?starttime=", unexpected},  // an empty value is no value
        {"/qnnvr/deviceevents/3?duration=60", unexpected},
        {"/qnnvr/deviceevents/3?starttime=x", unexpected},
        {"/qnnvr/deviceevents/3?starttime=2026-12-05", unexpected},
        {"/qnnvr/deviceevents/3?starttime=2026-13-05T08:04:00Z", unexpected},
        {"/qnnvr/deviceevents/3?starttime=yesterday", unexpected},
        {"/qnnvr/deviceevents/abc" + window, unexpected},
        {"/qnnvr/deviceevents/2147483648" + window, unexpected},
        {"/qnnvr/deviceevents/3" + window + "&duration=1.5", unexpected},
        {"/qnnvr/deviceevents/3" + window + "&duration=abc", unexpected},
        {"/qnnvr/deviceevents/3" + window + "&duration=2147483648", unexpected},
        {"/qnnvr/deviceevents/3" + window + "&count=-2147483649", unexpected},
        {"/qnnvr/deviceevents/3" + window + "&eventName=yes", unexpected},
        {"/qnnvr/eventthumbnail/abc", unexpected},
        {"/qnnvr/eventthumbnail/2147483648", unexpected},
        {"/qnnvr/eventthumbnail/1.0", unexpected},
        {"/qnnvr/eventthumbnail", error("could not list resources")},
    };
    for (const auto& [path, body] : cases) {
        for (Who who : {Token, Reader}) {
            SCOPED_TRACE(path + " as " + kWhoNames[who]);
            const QNTest::CurlReply reply = get(who, path);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, body);
        }
    }
    // Nothing else of the lists' resources writes or deletes.
    EXPECT_EQ(get(Token, "/qnnvr/events/3", "DELETE").body, error("could not delete resource"));
    EXPECT_EQ(get(Token, "/qnnvr/events/3", "PUT").body, error("could not update resource"));
    EXPECT_EQ(get(Token, "/qnnvr/eventthumbnail/1", "POST").body, error("could not update resource"));
    EXPECT_EQ(get(Token, "/qnnvr/deviceevents/3", "DELETE").body, error("could not delete resource"));
    EXPECT_EQ(QNTest::sqlite(databasePath(), "select count(*) from EVENTS"), std::to_string(kEventCount));
}

TEST_F(EventsApiTest, ThumbnailsAreTheStoredPicturesOrThePlaceholder) {
    const fs::path out = dir_.path() / "thumb.jpg";
    auto fetch = [&](Who who, const std::string& path) {
        return curlOutput("curl -s -g --path-as-is -o '" + out.string() +
                          "' -w '%{http_code} %{content_type}' " + credentials(who) + " 'BASE" + path + "'");
    };
    auto probe = [&] {
        const QNTest::CommandResult r =
            QNTest::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                "-of", "csv=p=0", out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out.substr(0, r.out.find_last_not_of("\r\n") + 1);
    };
    auto sameAs = [&](const std::string& file) {
        return QNTest::runCommand({"cmp", out.string(), file}).exitCode == 0;
    };
    const AutoVideoSample empty = createEmptyImageSample();
    const fs::path placeholder = dir_.path() / "placeholder.jpg";
    std::ofstream(placeholder, std::ios::binary)
        .write(reinterpret_cast<const char*>(empty->getData()),
               static_cast<std::streamsize>(empty->getSize()));

    struct Case {
        std::string path;
        Who who;
        int stored;  // the event whose picture comes; 0: the placeholder
    };
    const std::vector<Case> cases = {
        {"/qnnvr/eventthumbnail/1", Token, 1},  // camera 1's motion
        {"/qnnvr/eventthumbnail/1", Admin, 1},
        {"/qnnvr/eventthumbnail/1", Reader, 0},  // not the reader's camera
        {"/qnnvr/eventthumbnail/+1", Token, 1},
        {"/qnnvr/eventthumbnail/7", Reader, 7},  // camera 3's motion
        {"/qnnvr/eventthumbnail/7", Admin, 7},
        {"/qnnvr/eventthumbnail/13", Reader, 0},  // camera 1's
        {"/qnnvr/eventthumbnail/2", Token, 0},    // a user event without a picture
        {"/qnnvr/eventthumbnail/3", Reader, 0},   // camera 3's disconnection, no picture
        {"/qnnvr/eventthumbnail/0", Token, 0},
        {"/qnnvr/eventthumbnail/-1", Token, 0},
        {"/qnnvr/eventthumbnail/-0", Admin, 0},
        {"/qnnvr/eventthumbnail/-2147483648", Token, 0},
        {"/qnnvr/eventthumbnail/99999", Token, 0},
        {"/qnnvr/eventthumbnail/2147483647", Reader, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " as " + kWhoNames[c.who]);
        EXPECT_EQ(fetch(c.who, c.path), "200 image/jpeg");
        if (c.stored) {
            EXPECT_TRUE(sameAs(thumbnailPath(c.stored)));
            EXPECT_EQ(probe(), "mjpeg,160,120");
        } else {
            EXPECT_TRUE(sameAs(placeholder.string()));
            EXPECT_EQ(probe(), "mjpeg,80,60");
        }
    }
    // A picture whose event row is gone (a camera removed under it, a hand-edited database) is
    // not handed out; nor is one whose file is gone.
    QNTest::sqlite(databasePath(), "delete from EVENTS where ID = 10");
    ASSERT_TRUE(fs::exists(thumbnailPath(10)));
    EXPECT_EQ(fetch(Token, "/qnnvr/eventthumbnail/10"), "200 image/jpeg");
    EXPECT_TRUE(sameAs(placeholder.string()));
    fs::remove(thumbnailPath(4));
    EXPECT_EQ(fetch(Admin, "/qnnvr/eventthumbnail/4"), "200 image/jpeg");
    EXPECT_TRUE(sameAs(placeholder.string()));
}

TEST_F(EventsApiTest, UserEventOnACamera) {
    const std::string rows = "select CHANNEL_KEY, TYPE from EVENTS where ID > " + std::to_string(kEventCount);
    const std::string created = "{\n    \"success\": \"true\",\n    \"message\": \"event is created\"\n}\n";
    EXPECT_EQ(get(Token, "/qnnvr/deviceevents/3", "POST").body, created);
    EXPECT_EQ(QNTest::sqlite(databasePath(), rows), "3|200");
    EXPECT_EQ(get(Admin, "/qnnvr/deviceevents/3?type=201", "PUT").body, created);
    EXPECT_EQ(QNTest::sqlite(databasePath(), rows), "3|200\n3|201");
    // The new user event closed by its successor: one listed event with its duration.
    const pt::ptree listed = tree(get(Reader, "/qnnvr/events/25?eventName=1").body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().second.get<std::string>("eventName"), "User Event");
    EXPECT_EQ(listed.front().second.count("duration"), 1u);

    // A read-only user writes nothing; an unknown camera or a bad value creates nothing.
    EXPECT_EQ(get(Reader, "/qnnvr/deviceevents/3", "POST").status, 401);
    EXPECT_EQ(get(Admin, "/qnnvr/deviceevents/9", "POST").body, error("could not create event"));
    EXPECT_EQ(get(Admin, "/qnnvr/deviceevents/0", "POST").body, error("could not create event"));
    EXPECT_EQ(get(Token, "/qnnvr/deviceevents/3?type=abc", "POST").body, error("unexpected request"));
    EXPECT_EQ(get(Token, "/qnnvr/deviceevents/3x", "POST").body, error("unexpected request"));
    EXPECT_EQ(QNTest::sqlite(databasePath(), rows), "3|200\n3|201");
}

// A reply reads at most the handler's bound of rows, whatever the count asks for.
TEST_F(EventsApiTest, RowsPerReplyAreBounded) {
    api_->addCrud("/qnnvr/events", std::make_shared<HttpServer::CRUD::RecEvents>(recorder_.get(), 3));
    api_->addCrud("/qnnvr/deviceevents",
                  std::make_shared<HttpServer::CRUD::DeviceEvents>(recorder_.get(), 3));
    const std::string window = "/qnnvr/deviceevents/3?starttime=" + kStart + "&duration=240";
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"/qnnvr/events/0?count=0", {1, 2, 3}},
        {"/qnnvr/events/0?count=-1", {1, 2, 3}},
        {"/qnnvr/events/0?count=100", {1, 2, 3}},
        {"/qnnvr/events/0?count=2", {1, 2}},
        {"/qnnvr/events/-100", {22, 23, 24}},
        {"/qnnvr/events/-2147483648", {22, 23, 24}},
        {"/qnnvr/events/-2", {23, 24}},
        {window + "&count=0", {3, 7, 11}},
        {window + "&count=1000", {3, 7, 11}},
        {window + "&count=-1000", {15, 19, 23}},
        {window + "&count=-2147483648", {15, 19, 23}},
    };
    for (const auto& [path, ids] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(idsText(listedIds(get(Token, path).body)), idsText(ids));
    }
}

}  // namespace
