// The event texts: the overlay text of EVENTS.OVERLAY (any client's events can hold one) and the
// event JSON read from other recorders. Whatever either reader accepts must survive its writer:
// the text written reads back to the same values and the same text.
#include <boost/property_tree/exceptions.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Recorder/Event.h"
#include "QNLib/Util/QNTime.h"

namespace {

using namespace QNLib;

bool sameRects(const Event& a, const Event& b) {
    if (a.rects.size() != b.rects.size()) return false;
    for (size_t i = 0; i < a.rects.size(); ++i) {
        const OverlayRect& r = a.rects[i];
        const OverlayRect& s = b.rects[i];
        if (r.x != s.x || r.y != s.y || r.w != s.w || r.h != s.h) return false;
    }
    return true;
}

void overlayRoundTrip(const std::string& text) {
    Event e;
    try {
        overlayFromText(text, e);
    } catch (const boost::property_tree::ptree_error&) {
        return;
    }
    const std::string written = overlayToText(e);
    if (written.empty()) {
        if (!e.rects.empty()) __builtin_trap();
        return;
    }
    Event back;
    overlayFromText(written, back);  // must not throw
    if (back.rects.size() != e.rects.size() || overlayToText(back) != written) __builtin_trap();
}

void eventRoundTrip(const std::string& text) {
    Event e;
    try {
        e = eventFromJson(text);
    } catch (const boost::property_tree::ptree_error&) {
        return;
    }
    const std::string json = eventToJson(e, true);
    const Event back = eventFromJson(json);  // must not throw
    if (back.id != e.id || back.device != e.device || back.type != e.type || !sameRects(back, e))
        __builtin_trap();
    if ((back.endTime == 0) != (e.endTime == 0)) __builtin_trap();
    if (e.endTime != 0 &&
        (back.endTime - back.startTime) / kTicksPerSecond != (e.endTime - e.startTime) / kTicksPerSecond)
        __builtin_trap();
    // Up to about the year 2285 a double holds the microseconds of a time text: the text reads
    // back exactly. Later times may move by a millisecond.
    const bool exactTime = back.startTime < kFiletimeOf2001 + 9'000'000'000ULL * kTicksPerSecond;
    if (exactTime && eventToJson(back, true) != json) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    overlayRoundTrip(text);
    eventRoundTrip(text);
    return 0;
}
