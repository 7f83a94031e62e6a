#include "QNLib/Recorder/Event.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/Util/JsonNesting.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib {

namespace pt = boost::property_tree;

namespace {

constexpr uint64_t kTicksPerMillisecond = 10'000;

// Util's text goes through a double, which for a time on a whole millisecond can lie a hair below
// it and show the millisecond before; half a millisecond into it the cut is exact (a double holds
// far finer steps up to the year 9999). So a time read from its text writes the same text again.
std::string timeText(uint64_t ticks) {
    if (ticks > std::numeric_limits<uint64_t>::max() - kTicksPerMillisecond) return Util::ticksTo3339Z(ticks);
    return Util::ticksTo3339Z(ticks - ticks % kTicksPerMillisecond + kTicksPerMillisecond / 2);
}

// The text names whole microseconds, which parse3339 hands over as seconds in a double: rounded
// back to them, not cut to the tick below (exact while a double holds microseconds, up to about
// the year 2285).
uint64_t readTime(const std::string& text) {
    double reftime = 0;
    if (Util::parse3339(text, reftime) != 0) throw pt::ptree_bad_data("event time is not RFC 3339", text);
    // Years 1400 to 9999: the microseconds and the ticks fit 64 bits.
    const auto microseconds = static_cast<int64_t>(std::llround(reftime * 1e6));
    const int64_t ticks = static_cast<int64_t>(kFiletimeOf2001) + microseconds * 10;
    if (ticks <= 0) throw pt::ptree_bad_data("event time outside the tick range", text);
    return static_cast<uint64_t>(ticks);
}

OverlayRect readRect(const pt::ptree& tree) {
    OverlayRect r;
    r.x = tree.get<float>("x");
    r.y = tree.get<float>("y");
    r.w = tree.get<float>("w");
    r.h = tree.get<float>("h");
    return r;
}

}  // namespace

std::string overlayToText(const Event& event) {
    if (event.rects.empty()) return {};
    std::string text = "{\"rects\":[";
    for (size_t i = 0; i < event.rects.size(); ++i) {
        const OverlayRect& r = event.rects[i];
        // A float of 3.4e38 writes 39 digits before the point: room for four of them.
        char buf[4 * 64 + 32];
        std::snprintf(buf, sizeof buf, "{\"x\":\"%.4f\",\"y\":\"%.4f\",\"w\":\"%.4f\",\"h\":\"%.4f\"}",
                      static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.w),
                      static_cast<double>(r.h));
        if (i) text += ',';
        text += buf;
    }
    text += "]}";
    return text;
}

void overlayFromText(const std::string& text, Event& event) {
    event.rects.clear();
    const pt::ptree tree = readJsonTree(text);
    for (const auto& child : tree.get_child("rects")) event.rects.push_back(readRect(child.second));
}

pt::ptree eventToPtree(const Event& event, bool withOverlay) {
    pt::ptree tree;
    tree.put("time", timeText(event.startTime));
    if (event.endTime != 0) tree.put("duration", (event.endTime - event.startTime) / kTicksPerSecond);
    tree.put("id", event.id);
    tree.put("device", event.device);
    tree.put("type", event.type);
    if (withOverlay && hasRects(event)) {
        pt::ptree rects;
        for (const OverlayRect& r : event.rects) {
            pt::ptree one;
            one.put("x", r.x);
            one.put("y", r.y);
            one.put("w", r.w);
            one.put("h", r.h);
            rects.push_back(std::make_pair(std::string(), one));
        }
        pt::ptree overlay;
        overlay.add_child("rects", rects);
        tree.add_child("overlay", overlay);
    }
    return tree;
}

std::string eventToJson(const Event& event, bool withOverlay) {
    std::ostringstream out;
    pt::write_json(out, eventToPtree(event, withOverlay), true);
    return out.str();
}

Event eventFromPtree(const pt::ptree& tree) {
    Event event;
    event.startTime = readTime(tree.get<std::string>("time"));
    event.type = tree.get<int>("type");
    event.id = tree.get<int>("id");
    event.device = tree.get<int>("device");
    if (const auto child = tree.get_child_optional("duration")) {
        const auto duration = child->get_value<uint64_t>();  // throws when it is not a number
        if (duration > (std::numeric_limits<uint64_t>::max() - event.startTime) / kTicksPerSecond)
            throw pt::ptree_bad_data("event duration ends past the tick range", duration);
        event.endTime = duration * kTicksPerSecond + event.startTime;
    }
    if (const auto rects = tree.get_child_optional("overlay.rects")) {
        for (const auto& child : *rects) event.rects.push_back(readRect(child.second));
    }
    return event;
}

Event eventFromJson(const std::string& text) {
    return eventFromPtree(readJsonTree(text));
}

Event eventFromRow(const DB::EventRecord& row) {
    Event event;
    event.startTime = row.time;
    event.device = row.channel;
    event.type = row.type;
    event.id = row.id;
    return event;
}

void appendEvent(std::vector<Event>& list, const Event& event) {
    if (event.type % 2 == 0) {
        list.push_back(event);
        return;
    }
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->type != event.type - 1 || it->device != event.device) continue;
        const uint64_t difference = event.startTime - it->startTime;  // unsigned: earlier is far later
        it->endTime = difference <= kMaxEventSpanTicks ? event.startTime : it->startTime + kMaxEventSpanTicks;
        return;
    }
    list.push_back(event);
}

void addRect(Event& event, float x, float y, float w, float h) {
    event.rects.push_back(OverlayRect{x, y, w, h});
}

void setRects(Event& event, const std::vector<OverlayRect>& rects) {
    event.rects = rects;
}

bool hasRects(const Event& event) {
    return !event.rects.empty();
}

namespace Recorder {

std::string getEventFriendlyName(int type) {
    switch (type) {
        case kEventDisconnected:
            return "Disconnected";
        case kEventConnected:
            return "Connected";
        case kEventAccessDenied:
            return "Access is Denied";
        case kEventAccessRestored:
            return "Access is Restored";
        case kEventUser:
            return "User Event";
        case kEventUserRestored:
            return "User Event Restored";
        case kEventCameraMotion:
            return "Camera Motion Detected";
        case kEventCameraMotionRestored:
            return "Camera Motion Restored";
        case kEventMotion:
            return "Motion Detected";
        case kEventMotionRestored:
            return "Motion Restored";
        case kEventFace:
            return "Face Detected";
        case kEventFaceRestored:
            return "Face Detection Restored";
        default:
            return "Unknown Event";
    }
}

}  // namespace Recorder
}  // namespace QNLib
