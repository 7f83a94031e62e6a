// The recorder's event record (something that happened at a camera at a moment), its kinds and
// their texts, the database text of its overlay rectangles, its property-tree and JSON forms, and
// the rule that folds a closing event into its opener when lists are built.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Analytics/OverlayRect.h"
#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::DB {
struct EventRecord;
}

namespace QNLib {

struct Event {
    uint64_t startTime = 0;  // 100-ns ticks since 1601-01-01 UTC
    // The second time: in lists, the end of the condition (appendEvent); in a closing motion
    // event (3001) from the graph, the start of the motion it closes. 0: none.
    uint64_t endTime = 0;
    int device = 0;           // the camera's Id (1)
    int id = 0;               // EVENTS row id; 0 until stored
    int type = 0;             // Recorder::EventType; even opens a condition, the next odd code closes it
    std::string text;         // never filled by the recorder, carried along in copies
    AutoVideoSample picture;  // the raising frame, its thumbnail once stored; may be empty
    std::vector<OverlayRect> rects;
};

// Hears every stored event, on the recorder service thread.
class IEventDelegate {
public:
    virtual void onEvent(const Event& event) = 0;
    virtual ~IEventDelegate() = default;
};

// The EVENTS.OVERLAY text: "" without rectangles, else exactly
// {"rects":[{"x":"%.4f","y":"%.4f","w":"%.4f","h":"%.4f"},...]}.
std::string overlayToText(const Event& event);
// Replaces the event's rectangles by those of the text. A text that is not JSON (or nested too
// deeply), a missing "rects" or a missing or non-numeric coordinate throws the property tree's
// exception (ptree_error) to the caller; the rectangles read before it stay.
void overlayFromText(const std::string& text, Event& event);

// "time" (RFC 3339 UTC, milliseconds, "Z"), "duration" (whole seconds, only when endTime is set),
// "id", "device", "type", and with withOverlay an "overlay" tree {"rects":[{x,y,w,h}...]} when
// there are rectangles. Every value a text.
boost::property_tree::ptree eventToPtree(const Event& event, bool withOverlay);
// The same tree written as indented JSON.
std::string eventToJson(const Event& event, bool withOverlay);
// The inverse: "time", "type", "id" and "device" required, "duration" and "overlay.rects"
// optional. A missing member, a value that is not a number, a time that does not parse or lies
// outside the tick range, or a duration that would end past it throws ptree_error.
Event eventFromPtree(const boost::property_tree::ptree& tree);
// Parses the text first (a text that is not JSON, or nested too deeply, throws ptree_error).
Event eventFromJson(const std::string& text);
// time, channel, type and id of a row; no end, text, picture or rectangles.
Event eventFromRow(const DB::EventRecord& row);

// The longest a condition lasts in a list: 600 s.
inline constexpr uint64_t kMaxEventSpanTicks = 6'000'000'000ULL;
// Appends an opening (even) event. A closing (odd) one sets the endTime of the newest entry of
// the type before it and the same device, to its own start when that lies at most 600 s after
// the entry's start (the difference taken unsigned, so an earlier closer counts as far later), to
// the entry's start + 600 s otherwise; it is appended itself only when nothing matches.
void appendEvent(std::vector<Event>& list, const Event& event);

void addRect(Event& event, float x, float y, float w, float h);
void setRects(Event& event, const std::vector<OverlayRect>& rects);
bool hasRects(const Event& event);

namespace Recorder {

enum EventType : int {
    kEventDisconnected = 100,
    kEventConnected = 101,
    kEventAccessDenied = 106,
    kEventAccessRestored = 107,
    kEventUser = 200,
    kEventUserRestored = 201,
    kEventCameraMotion = 2000,
    kEventCameraMotionRestored = 2001,
    kEventMotion = 3000,
    kEventMotionRestored = 3001,
    kEventFace = 3002,
    kEventFaceRestored = 3003,
};

// The text of a kind ("Motion Detected"), "Unknown Event" for any other code. The viewer shows the
// same texts, also for kinds nothing in this recorder raises (107, 2000, 2001, 3002, 3003).
std::string getEventFriendlyName(int type);

}  // namespace Recorder
}  // namespace QNLib
