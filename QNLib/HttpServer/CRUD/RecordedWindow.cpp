/*
 * Reads the camera, start text and duration of a request, then turns such values into a range of
 * ticks and a text for the duration. readWindowQuery has already sent the error when it returns
 * false, so its caller must not answer again. recordedWindow needs no request and reports no
 * failure: bad input ends as an empty window.
 */
#include "QNLib/HttpServer/CRUD/RecordedWindow.h"

#include <cmath>
#include <cstdio>

#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::HttpServer::CRUD {

bool readWindowQuery(const Request& request, const std::shared_ptr<Responder>& responder,
                     const std::string& id, double defaultDuration, double maxDuration, WindowQuery& out) {
    out.camera = pathIdValue(id);
    if (!cameraAccessAllowed(out.camera, request.user.get())) {
        responder->sendError("unexpected device ID.");
        return false;
    }
    const QueryValues& query = request.queryParams;
    if (!query.contains("start")) {
        responder->sendError("missing start");
        return false;
    }
    out.start = getQueryValue<std::string>(query, "start");
    out.duration = getQueryValue<double>(query, "duration", defaultDuration);
    // Only the upper end is bounded: with a cap of 600, 1e9 becomes 600, while -5 stays -5 and
    // gives an empty window later.
    if (out.duration > maxDuration) out.duration = maxDuration;
    return true;
}

Streamers::SeriesWindow recordedWindow(int camera, const std::string& start, double durationSeconds) {
    Streamers::SeriesWindow window;
    window.camera = camera;
    double reftime = 0;
    window.from = Util::parse3339(start, reftime) == 0 ? absoluteTimeToFiletime(reftime) : 0;
    window.to = window.from;
    // The handlers cap the duration (600 s, 7200 s), so the product stays far inside 64 bits.
    const double ticks = durationSeconds * static_cast<double>(kTicksPerSecond);
    // Part of a tick is dropped. The test also keeps NaN, infinities and negative values from the
    // cast to uint64_t, which is undefined for values that type cannot hold.
    if (std::isfinite(ticks) && ticks >= 1) window.to = window.from + static_cast<uint64_t>(ticks);
    return window;
}

std::string durationKeyText(double seconds) {
    char text[40];
    // Seventeen significant digits keep different durations apart, so 0.1 is written
    // 0.10000000000000001. The longest such text has 24 characters and fits the buffer.
    std::snprintf(text, sizeof text, "%.*g", 17, seconds);
    return text;
}

}  // namespace QNLib::HttpServer::CRUD
