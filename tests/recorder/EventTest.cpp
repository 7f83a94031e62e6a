// Event records: the kinds and their texts, the overlay text, the tree and JSON forms, the list
// rule, and the event store with its rows (sqlite3), thumbnails (ffprobe) and delegates.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "QNLib/Codecs/Video/JpegThumbnail.h"
#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/DatabaseWriter.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Recorder/EventManager.h"
#include "QNLib/Util/QNTime.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Recorder;
namespace fs = std::filesystem;
namespace pt = boost::property_tree;

// One second is 10,000,000 ticks: further down, 173 ms are added as 1'730'000.
constexpr uint64_t kSecond = kTicksPerSecond;
// The quarter second makes the texts below show milliseconds, which a whole second would leave
// untested.
const uint64_t kT0 = Util::Time::from3339("2026-05-04T03:02:01.250Z").getTicks();

// Leaves id, picture and rectangles as a new Event has them. An end of 0 means the event has not
// ended.
Event makeEvent(int type, int device, uint64_t start, uint64_t end = 0) {
    Event e;
    e.type = type;
    e.device = device;
    e.startTime = start;
    e.endTime = end;
    return e;
}

TEST(EventKinds, EveryKindHasItsText) {
    // The last three codes have no text of their own. Zero and the negative of a known code must
    // give the fallback, too.
    const std::pair<int, const char*> kinds[] = {
        {100, "Disconnected"},
        {101, "Connected"},
        {106, "Access is Denied"},
        {107, "Access is Restored"},
        {200, "User Event"},
        {201, "User Event Restored"},
        {2000, "Camera Motion Detected"},
        {2001, "Camera Motion Restored"},
        {3000, "Motion Detected"},
        {3001, "Motion Restored"},
        {3002, "Face Detected"},
        {3003, "Face Detection Restored"},
        {4000, "Unknown Event"},
        {0, "Unknown Event"},
        {-3001, "Unknown Event"},
    };
    for (const auto& [code, text] : kinds) EXPECT_EQ(getEventFriendlyName(code), text) << code;
}

TEST(OverlayText, ExactTextAndRoundTrip) {
    Event e;
    // An event without rectangles gives an empty text, not an object with an empty list.
    EXPECT_EQ(overlayToText(e), "");
    addRect(e, 0.25f, 0.5f, 0.125f, 0.75f);
    addRect(e, 0.1f, 0.0f, 1.0f, 1.0f / 3.0f);
    const std::string text = overlayToText(e);
    // Coordinates are quoted and cut to four decimals, so 1/3 becomes 0.3333 and does not come
    // back exactly.
    EXPECT_EQ(text, R"({"rects":[{"x":"0.2500","y":"0.5000","w":"0.1250","h":"0.7500"},)"
                    R"({"x":"0.1000","y":"0.0000","w":"1.0000","h":"0.3333"}]})");
    Event back;
    addRect(back, 9, 9, 9, 9);  // replaced, not added to
    overlayFromText(text, back);
    ASSERT_EQ(back.rects.size(), 2u);
    EXPECT_EQ(back.rects[0].x, 0.25f);
    EXPECT_EQ(back.rects[0].y, 0.5f);
    EXPECT_EQ(back.rects[0].w, 0.125f);
    EXPECT_EQ(back.rects[0].h, 0.75f);
    // Half a unit of the fourth decimal is allowed: 0.3333 is about 0.000033 away from 1/3. The
    // values of the first rectangle fit four decimals and compare equal.
    EXPECT_NEAR(back.rects[1].h, 1.0 / 3.0, 5e-5);
    // The largest floats still fit the text.
    Event big;
    // Without an exponent 3.4e38 takes 39 digits before the point, far more than a usual
    // coordinate. 1e-30 rounds to 0.0000 and so reads back as 0.
    addRect(big, 3.4e38f, -3.4e38f, 1e-30f, 0);
    Event bigBack;
    overlayFromText(overlayToText(big), bigBack);
    ASSERT_EQ(bigBack.rects.size(), 1u);
    EXPECT_EQ(bigBack.rects[0].x, 3.4e38f);
    EXPECT_EQ(bigBack.rects[0].y, -3.4e38f);
    EXPECT_EQ(bigBack.rects[0].w, 0.0f);
}

TEST(OverlayText, TextsThatAreNotOverlaysThrow) {
    const std::string good = R"({"x":"0.1","y":"0.2","w":"0.3","h":"0.4"})";
    struct Case {
        const char* name;
        std::string text;
        // How many rectangles the event holds after the throw, not how many the text has.
        size_t rectsKept;
    };
    // Bad syntax, missing members, unreadable numbers and deep nesting must all arrive as
    // ptree_error, so one catch is enough for a caller. 1e39 is a valid double but lies above the
    // largest float, about 3.4e38.
    const Case cases[] = {
        {"empty text", "", 0},
        {"not JSON", "motion at the door", 0},
        {"cut short", R"({"rects":[)" + good, 0},
        {"no rects", R"({"polygons":[]})", 0},
        {"a missing coordinate after a good rectangle",
         R"({"rects":[)" + good + R"(,{"x":"1","y":"1","w":"1"}]})", 1},
        {"a coordinate that is not a number", R"({"rects":[{"x":"left","y":"0","w":"1","h":"1"}]})", 0},
        {"a coordinate past the float range", R"({"rects":[{"x":"1e39","y":"0","w":"1","h":"1"}]})", 0},
        {"nested too deeply", std::string(100000, '[') + std::string(100000, ']'), 0},
        {"rects nested too deeply", R"({"rects":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event e;
        // This rectangle must be gone even when reading fails. There is no way back to the old
        // list: after a throw the event holds just what was read before the fault.
        addRect(e, 5, 5, 5, 5);
        EXPECT_THROW(overlayFromText(c.text, e), pt::ptree_error);
        EXPECT_EQ(e.rects.size(), c.rectsKept);
    }
    // JSON numbers read as well as the texts the writer makes.
    Event e;
    overlayFromText(R"({"rects":[{"x":0.5,"y":0,"w":1,"h":0.25}]})", e);
    ASSERT_EQ(e.rects.size(), 1u);
    EXPECT_EQ(e.rects[0].h, 0.25f);
}

TEST(EventTree, MembersInOrderAndOptionalOnes) {
    Event e = makeEvent(3000, 3, kT0, kT0 + 19 * kSecond / 10);  // 1.9 s: written as 1
    e.id = 12;
    addRect(e, 0.25f, 0.5f, 0.125f, 0.75f);
    // The tree writes a coordinate with the digits it needs, 0.25, where overlayToText writes
    // 0.2500. The members must also keep this order, since the whole text is compared.
    EXPECT_EQ(eventToJson(e, true),
              "{\n"
              "    \"time\": \"2026-05-04T03:02:01.250Z\",\n"
              "    \"duration\": \"1\",\n"
              "    \"id\": \"12\",\n"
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
              "    }\n"
              "}\n");
    // The flag alone drops the overlay here, as the event still has its rectangle.
    EXPECT_FALSE(eventToPtree(e, false).get_child_optional("overlay"));
    // With no end and no rectangles, duration and overlay are left out even though the overlay is
    // asked for. Time, id, device and type remain, hence the size of 4.
    e.endTime = 0;
    e.rects.clear();
    const pt::ptree tree = eventToPtree(e, true);
    EXPECT_FALSE(tree.get_child_optional("duration"));
    EXPECT_FALSE(tree.get_child_optional("overlay"));
    EXPECT_EQ(tree.size(), 4u);
}

TEST(EventTree, ReadsBackWhatItWrites) {
    // The end is a whole number of seconds after the start because the duration is written in
    // whole seconds. A fraction would be lost on the way back.
    Event e = makeEvent(3001, 7, kT0, kT0 + 42 * kSecond);
    e.id = 99;
    addRect(e, 0.1f, 0.2f, 0.3f, 1.0f / 3.0f);
    addRect(e, 0, 0, 1, 1);
    const Event back = eventFromJson(eventToJson(e, true));
    EXPECT_EQ(back.startTime, kT0);
    EXPECT_EQ(back.endTime, kT0 + 42 * kSecond);
    EXPECT_EQ(back.id, 99);
    EXPECT_EQ(back.device, 7);
    EXPECT_EQ(back.type, 3001);
    ASSERT_EQ(back.rects.size(), 2u);
    EXPECT_EQ(back.rects[0].h, 1.0f / 3.0f);  // the tree writes every digit a float needs
    EXPECT_EQ(back.rects[1].w, 1.0f);
    // A time on a whole millisecond that a double holds a hair below it keeps its text, and the
    // microseconds of a text are kept to the tick.
    const Event onMs =
        eventFromJson(R"({"time":"2015-01-02T03:04:05.173Z","id":"1","device":"1","type":"100"})");
    // 173 ms are 1'730'000 ticks. Cutting off a double that lies just below would lose a tick here
    // and show .172 in the text.
    EXPECT_EQ(onMs.startTime,
              Util::Time::fromDate("2015-01-02").getTicks() + (3 * 3600 + 4 * 60 + 5) * kSecond + 1'730'000);
    EXPECT_NE(eventToJson(onMs, false).find("\"2015-01-02T03:04:05.173Z\""), std::string::npos);
    EXPECT_EQ(eventFromJson(eventToJson(onMs, false)).startTime, onMs.startTime);
    const Event micro =
        eventFromJson(R"({"time":"2015-01-02T03:04:05.173456Z","id":"1","device":"1","type":"100"})");
    // The further 456 microseconds are 4'560 ticks, at ten ticks each.
    EXPECT_EQ(micro.startTime, onMs.startTime + 4'560);
    // A missing duration reads as an end of 0, the same mark makeEvent uses for an event that has
    // not ended.
    const Event noDuration = eventFromJson(eventToJson(makeEvent(100, 1, kT0), false));
    EXPECT_EQ(noDuration.endTime, 0u);
    EXPECT_TRUE(noDuration.rects.empty());
}

TEST(EventTree, EventsThatCannotBeReadThrow) {
    const auto json = [](const std::string& members) { return "{" + members + "}"; };
    // Members that are good in themselves, so that each case below fails for the one fault it
    // names.
    const std::string base = R"("id":"1","device":"2","type":"3000")";
    const std::string time = R"("time":"2026-05-04T03:02:01.250Z")";
    // The large duration fits 64 bits as a number of seconds, but not once multiplied by
    // 10,000,000 ticks. "2x" must fail as a whole rather than read as 2.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "event"},
        {"no time", json(base)},
        {"a time that is not RFC 3339", json(R"("time":"yesterday",)" + base)},
        {"a time before 1601", json(R"("time":"1500-01-01T00:00:00Z",)" + base)},
        {"no type", json(time + R"(,"id":"1","device":"2")")},
        {"an id that is not a number", json(time + R"(,"id":"one","device":"2","type":"3000")")},
        {"a device with trailing text", json(time + R"(,"id":"1","device":"2x","type":"3000")")},
        {"a duration that is not a number", json(time + "," + base + R"(,"duration":"long")")},
        {"a duration past the tick range", json(time + "," + base + R"(,"duration":"18446744073709551")")},
        {"a rectangle without h",
         json(time + "," + base + R"(,"overlay":{"rects":[{"x":"1","y":"1","w":"1"}]})")},
        {"nested too deeply", std::string(100000, '[')},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(eventFromJson(text), pt::ptree_error);
    }
}

TEST(EventRows, RowGivesTimeChannelTypeAndId) {
    // The event made from a row has no end. It gets one only when appendEvent folds a later
    // closing event into it.
    DB::EventRecord row;
    row.id = 5;
    row.channel = 4;
    row.time = kT0;
    row.type = 200;
    row.overlay = R"({"rects":[]})";
    const Event e = eventFromRow(row);
    EXPECT_EQ(e.id, 5);
    EXPECT_EQ(e.device, 4);
    EXPECT_EQ(e.startTime, kT0);
    EXPECT_EQ(e.type, 200);
    EXPECT_EQ(e.endTime, 0u);
    EXPECT_TRUE(e.rects.empty());
}

// Each case: the events in the order they come, and the list they leave (type, device, start,
// end).
TEST(AppendEvent, ClosingEventsFoldIntoTheirOpeners) {
    // The part of an event that the list rule works on, so a case can be written as one short line
    // per event.
    struct Entry {
        int type, device;
        uint64_t start, end;
    };
    struct Case {
        const char* name;
        std::vector<Entry> in;
        std::vector<Entry> out;
    };
    const uint64_t t = kT0;
    const uint64_t span = kMaxEventSpanTicks;
    // In these cases the closer's code is the opener's plus one, and camera and kind must both
    // match. The end is the closer's start if that lies up to 600 s after the opener, otherwise
    // start + 600 s. Times are unsigned, so a closer 10 s too early would give a huge difference
    // if simply subtracted.
    const Case cases[] = {
        {"a closer within 600 s sets the end to its start",
         {{3000, 1, t, 0}, {3001, 1, t + 599 * kSecond, 0}},
         {{3000, 1, t, t + 599 * kSecond}}},
        {"exactly 600 s still counts", {{3000, 1, t, 0}, {3001, 1, t + span, 0}}, {{3000, 1, t, t + span}}},
        {"700 s later: start + 600 s",
         {{3000, 1, t, 0}, {3001, 1, t + 700 * kSecond, 0}},
         {{3000, 1, t, t + span}}},
        {"a closer earlier than its opener: start + 600 s",
         {{3000, 1, t, 0}, {3001, 1, t - 10 * kSecond, 0}},
         {{3000, 1, t, t + span}}},
        {"another camera's closer is its own entry",
         {{3000, 1, t, 0}, {3001, 2, t + kSecond, 0}},
         {{3000, 1, t, 0}, {3001, 2, t + kSecond, 0}}},
        {"a closer without opener is its own entry", {{3001, 1, t, 0}}, {{3001, 1, t, 0}}},
        {"the newest opener is closed",
         {{3000, 1, t, 0}, {3000, 1, t + kSecond, 0}, {3001, 1, t + 2 * kSecond, 0}},
         {{3000, 1, t, 0}, {3000, 1, t + kSecond, t + 2 * kSecond}}},
        {"101 closes 100, 201 closes 200, not each other",
         {{100, 1, t, 0},
          {200, 1, t + kSecond, 0},
          {101, 1, t + 3 * kSecond, 0},
          {201, 1, t + 4 * kSecond, 0}},
         {{100, 1, t, t + 3 * kSecond}, {200, 1, t + kSecond, t + 4 * kSecond}}},
        {"a 3001 does not close a 200",
         {{200, 1, t, 0}, {3001, 1, t + kSecond, 0}},
         {{200, 1, t, 0}, {3001, 1, t + kSecond, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> list;
        // The list grows only when no opener takes the event in. Otherwise the opener's end is set
        // and the closer leaves no entry.
        for (const Entry& e : c.in) appendEvent(list, makeEvent(e.type, e.device, e.start, e.end));
        // Stops here on a wrong size, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(list.size(), c.out.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].type, c.out[i].type) << i;
            EXPECT_EQ(list[i].device, c.out[i].device) << i;
            EXPECT_EQ(list[i].startTime, c.out[i].start) << i;
            EXPECT_EQ(list[i].endTime, c.out[i].end) << i;
        }
    }
}

// Keeps a copy of each event it is told, and runs an action on the first one.
class RecordingDelegate : public IEventDelegate {
public:
    void onEvent(const Event& event) override {
        // Stored before the action runs, so the event counts even if the action unsubscribes this
        // delegate.
        events.push_back(event);
        // The exchange empties the member before the call, so the action runs once, even if it
        // leads to another event.
        if (action) std::exchange(action, nullptr)();
    }
    std::vector<Event> events;
    std::function<void()> action;
};

// Runs the event manager on a real database in a temporary folder. The member manager_ has no
// loop, so its rows are there as soon as addEvent returns.
class EventManagerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DB::Database::create(db().string()), 0);
        manager_.subscribeDelegate(delegate_);
    }
    // Runs before the members are destroyed, so the database is closed while its folder still
    // exists.
    void TearDown() override { DB::Database::close(); }

    fs::path db() const { return dir_.path() / "qnnvr.db"; }
    // Asks through the sqlite3 program instead of the library's own connection, so a row counts
    // only if it really reached the file.
    std::string sql(const std::string& query) const { return QNTest::sqlite(db(), query); }
    // Pictures are spread over subfolders of 100000 ids: id 12 is 0/12.jpg and id 250007 is
    // 2/250007.jpg.
    static fs::path imagePath(int id) {
        return fs::path(DB::Database::getEventFolder()) / std::to_string(id / 100000) /
               (std::to_string(id) + ".jpg");
    }
    // A 640 x 480 JPEG picture with some detail.
    static AutoVideoSample picture() {
        std::vector<uint8_t> rgb(640 * 480 * 3);
        // 1920 is 640 pixels of 3 bytes, so i / 1920 is the row number and the pattern changes
        // from row to row.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) ^ (i / 1920));
        AutoVideoSample raw = VideoSample::create(stRGB24, 640, 480, std::move(rgb));
        raw->setTime(Util::Time(kT0).toReftime());
        AutoVideoSample jpeg;
        // ASSERT_EQ cannot be used in a function that returns a value, so a failure is noted here
        // and the helper goes on.
        EXPECT_EQ(resizeSampleToJpeg(raw, jpeg, 640, 480, 0.8), 0);
        return jpeg;
    }
    static std::string probeSize(const fs::path& file) {
        const QNTest::CommandResult r =
            QNTest::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                "-of", "csv=p=0", file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Cuts the line end. For empty output find_last_not_of gives npos, and adding 1 wraps it
        // to 0, so the result is an empty string.
        return r.out.substr(0, r.out.find_last_not_of("\r\n") + 1);
    }

    QNTest::TempDir dir_;
    EventManager manager_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(EventManagerTest, MotionEventGetsRowOverlayAndThumbnail) {
    Event e = makeEvent(3000, 4, kT0);
    e.picture = picture();
    addRect(e, 0.25f, 0.5f, 0.125f, 0.75f);
    // addEvent changes its argument: it sets the id and puts the thumbnail in place of the
    // picture.
    manager_.addEvent(e);
    ASSERT_GT(e.id, 0);
    EXPECT_EQ(sql("select ID, CHANNEL_KEY, TIME, TYPE, OVERLAY from EVENTS"),
              std::to_string(e.id) + "|4|" + std::to_string(kT0) + "|3000|" + overlayToText(e));
    ASSERT_TRUE(fs::exists(imagePath(e.id)));
    EXPECT_EQ(probeSize(imagePath(e.id)), "mjpeg,160,120");  // 640 x 480 at the scale nearest 240 x 180
    ASSERT_TRUE(e.picture);
    EXPECT_EQ(e.picture->getWidth(), 160);
    ASSERT_EQ(delegate_->events.size(), 1u);
    EXPECT_EQ(delegate_->events[0].id, e.id);
    // The delegate holds the same sample as the event, so the thumbnail has to be made before the
    // delegates are told.
    EXPECT_EQ(delegate_->events[0].picture.get(), e.picture.get());
}

TEST_F(EventManagerTest, WhichEventsGetThumbnails) {
    struct Case {
        const char* name;
        int type;
        bool thumbnail;
    };
    const Case cases[] = {
        {"connected", 101, true},
        {"user event", 200, true},
        {"motion restored", 3001, false},
        {"disconnected", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_->events.clear();
        Event e = makeEvent(c.type, 1, kT0);
        // A second reference to the original, needed because addEvent replaces or empties
        // e.picture.
        const AutoVideoSample full = picture();
        e.picture = full;
        manager_.addEvent(e);
        ASSERT_GT(e.id, 0);
        // Without rectangles the column is null, not an empty text. sqlite3 prints 1 for true.
        EXPECT_EQ(sql("select OVERLAY is null from EVENTS where ID=" + std::to_string(e.id)), "1");
        EXPECT_EQ(fs::exists(imagePath(e.id)), c.thumbnail);
        ASSERT_EQ(delegate_->events.size(), 1u);
        if (c.thumbnail) {
            ASSERT_TRUE(e.picture);
            EXPECT_EQ(e.picture->getWidth(), 160);
        } else {
            EXPECT_FALSE(e.picture);  // emptied after the delegates saw the picture it came with
            EXPECT_EQ(delegate_->events[0].picture.get(), full.get());
        }
    }
}

TEST_F(EventManagerTest, PictureThatIsNotAJpegKeepsTheEvent) {
    std::vector<uint8_t> junk(4000, 0x5A);
    // FF D8 is how a JPEG begins, so a look at the first two bytes would accept this. The failure
    // comes only when the picture is decoded.
    junk[0] = 0xFF;
    junk[1] = 0xD8;
    Event e = makeEvent(3000, 1, kT0);
    e.picture = VideoSample::create(stJPEG, 640, 480, junk);
    manager_.addEvent(e);
    ASSERT_GT(e.id, 0);
    EXPECT_EQ(sql("select count(*) from EVENTS"), "1");
    EXPECT_FALSE(fs::exists(imagePath(e.id)));
    EXPECT_FALSE(e.picture);
    ASSERT_EQ(delegate_->events.size(), 1u);
    // The delegates are told before the event loses its picture, so their copy still has one.
    EXPECT_TRUE(delegate_->events[0].picture);
}

// An event passed in with the id of an earlier one whose insert fails must not overwrite that
// event's picture; the delegates still hear of it.
TEST_F(EventManagerTest, FailedInsertSavesNoThumbnail) {
    Event first = makeEvent(3000, 1, kT0);
    first.picture = picture();
    manager_.addEvent(first);
    ASSERT_GT(first.id, 0);
    const std::vector<unsigned char> stored = QNTest::readBytes(imagePath(first.id));
    ASSERT_FALSE(stored.empty());

    // With the table gone, the next insert fails while the rest of the database stays open.
    sql("drop table EVENTS");
    delegate_->events.clear();
    Event again = first;  // same id, another picture
    // Another size and a flat gray, so a thumbnail saved under the old id would change the stored
    // bytes.
    std::vector<uint8_t> gray(320 * 240, 200);
    again.picture = VideoSample::create(stGray, 320, 240, gray);
    manager_.addEvent(again);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(QNTest::readBytes(imagePath(first.id)), stored);
    ASSERT_EQ(delegate_->events.size(), 1u);
    EXPECT_EQ(delegate_->events[0].id, first.id);
    ASSERT_TRUE(again.picture);
    EXPECT_EQ(again.picture->sampleType(), stJPEG);  // the thumbnail, still made

    Event fresh = makeEvent(3000, 1, kT0);  // a new event keeps id 0
    manager_.addEvent(fresh);
    EXPECT_EQ(fresh.id, 0);
}

// Delivery runs over a copy: a delegate that unsubscribes itself and subscribes another while it
// is told changes the next delivery, not this one.
TEST_F(EventManagerTest, DelegatesAreToldOverACopy) {
    auto second = std::make_shared<RecordingDelegate>();
    auto late = std::make_shared<RecordingDelegate>();
    manager_.subscribeDelegate(second);
    // Runs inside the delivery of the first event, when the manager is in the middle of telling
    // its delegates.
    delegate_->action = [&] {
        manager_.unsubscribeDelegate(delegate_.get());
        manager_.subscribeDelegate(late);
    };
    Event a = makeEvent(101, 1, kT0);
    manager_.addEvent(a);
    EXPECT_EQ(delegate_->events.size(), 1u);
    EXPECT_EQ(second->events.size(), 1u);
    // late was subscribed during this delivery and must not hear of its event. Its first is the
    // next one.
    EXPECT_EQ(late->events.size(), 0u);
    Event b = makeEvent(100, 1, kT0 + kSecond);
    manager_.addEvent(b);
    EXPECT_EQ(delegate_->events.size(), 1u);
    ASSERT_EQ(second->events.size(), 2u);
    ASSERT_EQ(late->events.size(), 1u);
    EXPECT_EQ(late->events[0].id, b.id);
    // delegate_ has left, so second and late remain.
    EXPECT_EQ(manager_.delegateCount(), 2u);
}

// With a loop the rows go through the database's writer thread: each event has its id at once
// (in order) and its delegates hear of it at once, the row follows. A row the database refuses
// loses its picture as well.
TEST_F(EventManagerTest, WithALoopTheRowFollowsFromTheWriterThread) {
    auto loop = std::make_shared<boost::asio::io_context>();
    // A manager of its own with a loop. The fixture's manager_ has none and takes the direct way.
    EventManager manager(loop);
    manager.subscribeDelegate(delegate_);
    Event first = makeEvent(3000, 4, kT0);
    first.picture = picture();
    manager.addEvent(first);
    Event second = makeEvent(3001, 4, kT0 + kSecond);
    manager.addEvent(second);
    ASSERT_GT(first.id, 0);
    // The ids are given out before the rows are written, so they must follow each other without
    // waiting for the database.
    EXPECT_EQ(second.id, first.id + 1);
    ASSERT_EQ(delegate_->events.size(), 2u);
    EXPECT_EQ(delegate_->events[1].id, second.id);
    EXPECT_TRUE(fs::exists(imagePath(first.id)));
    // Waits for the writer thread first. The results are then handled by the loop, which runs on
    // this thread.
    DB::DatabaseWriter::flush();
    loop->run();  // the results; the loop's run ends once every write has answered
    EXPECT_EQ(sql("select ID, TYPE from EVENTS order by ID"),
              std::to_string(first.id) + "|3000\n" + std::to_string(second.id) + "|3001");

    sql("drop table EVENTS");
    Event refused = makeEvent(3000, 4, kT0 + 2 * kSecond);
    refused.picture = picture();
    manager.addEvent(refused);
    EXPECT_EQ(refused.id, second.id + 1);
    // The picture is still there although the row cannot be stored: it is removed only when the
    // loop handles the result, and the loop has not run yet.
    EXPECT_TRUE(fs::exists(imagePath(refused.id)));
    // An io_context that ran out of work is stopped, and run would return at once without this.
    loop->restart();
    loop->run();
    EXPECT_FALSE(fs::exists(imagePath(refused.id)));
    // Only the picture of the refused row may go. That of an event stored earlier stays.
    EXPECT_TRUE(fs::exists(imagePath(first.id)));
}

}  // namespace
