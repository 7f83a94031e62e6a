// What the recorded-image and export handlers share of a request: the window of recordings that
// its "start" text and duration name, and the duration as its cache key writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QNLib/HttpServer/Streamers/RecordedSeries.h"

namespace QNLib::HttpServer {
struct Request;
class Responder;
}  // namespace QNLib::HttpServer

namespace QNLib::HttpServer::CRUD {

// What the recorded-image and export requests say alike: the camera, the "start" text as it
// stands and the duration ("duration", or the default; lowered to the cap, smaller ones as given).
struct WindowQuery {
    int32_t camera = 0;
    std::string start;
    double duration = 0;
};
// Reads them in this order: a camera the request may not see answers "unexpected device ID.", a
// missing "start" "missing start" (false: answered). An id or duration that does not convert throws.
bool readWindowQuery(const Request& request, const std::shared_ptr<Responder>& responder,
                     const std::string& id, double defaultDuration, double maxDuration, WindowQuery& out);

// The window [start, start + duration) of the camera in whole ticks. start is an RFC 3339 text
// as parse3339 reads it (one that does not parse is logged and reads as the earliest time, a
// window with nothing in it); a duration of 0 or less is an empty window.
Streamers::SeriesWindow recordedWindow(int camera, const std::string& start, double durationSeconds);

// The duration as the C format "%.*g" with precision 17 writes it: 60, 2.5.
std::string durationKeyText(double seconds);

}  // namespace QNLib::HttpServer::CRUD
