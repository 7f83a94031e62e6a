// What the recorded-image and export handlers share of a request: the window of recordings that
// its "start" text and duration name, and the duration as its cache key writes it.
#pragma once

#include <string>

#include "QNLib/HttpServer/Streamers/RecordedSeries.h"

namespace QNLib::HttpServer::CRUD {

// The window [start, start + duration) of the camera in whole ticks. start is an RFC 3339 text
// as parse3339 reads it (one that does not parse is logged and reads as the earliest time, a
// window with nothing in it); a duration of 0 or less is an empty window.
Streamers::SeriesWindow recordedWindow(int camera, const std::string& start, double durationSeconds);

// The duration as the C format "%.*g" with precision 17 writes it: 60, 2.5.
std::string durationKeyText(double seconds);

}  // namespace QNLib::HttpServer::CRUD
