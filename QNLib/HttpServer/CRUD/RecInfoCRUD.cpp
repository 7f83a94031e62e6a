#include "QNLib/HttpServer/CRUD/RecInfoCRUD.h"

#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/JsonEscape.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::HttpServer {

namespace {

std::string timeText(uint64_t ticks) {
    return Util::jsonEscape(Util::ticksTo3339Z(ticks));
}

}  // namespace

std::string RecInfoCRUD::segmentsJson(const std::vector<std::pair<uint64_t, uint64_t>>& segments) {
    std::string body = "{\n\t\"ver\": \"1\",\n\t\"segments\":\r\n\t[\r\n";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) body += ",\r\n";
        body += "\t\t{\r\n\t\t\t\"start\": \"" + timeText(segments[i].first) + "\",\r\n\t\t\t\"end\": \"" +
                timeText(segments[i].second) + "\"\r\n\t\t}";
    }
    body += "\r\n\t]\r\n}";
    return body;
}

void RecInfoCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                      const std::string& id) {
    const int32_t camera = pathIdValue(id);
    if (!cameraAccessAllowed(camera, request.user.get())) {
        responder->sendError("unexpected device ID.");
        return;
    }
    const QueryValues& query = request.queryParams;
    if (getQueryValue<bool>(query, "oldest", false)) {
        uint64_t start = 0, end = 0;
        if (recordings_->getOldestRecordingTime(camera, start, end) != 0) {
            responder->sendError("could not find video");
            return;
        }
        responder->sendJsonString("{\"start\":\"" + timeText(start) + "\"}");
        return;
    }
    if (!query.contains("duration")) {
        responder->sendError("missing duration");
        return;
    }
    const int64_t seconds = durationSeconds(getQueryValue<double>(query, "duration"));
    if (!query.contains("start")) {
        responder->sendError("missing start");
        return;
    }
    // A start that does not parse is logged by the conversion and reads as time 0.
    const uint64_t from = absoluteTimeToFiletime(Util::parse3339(getQueryValue<std::string>(query, "start")));
    const int64_t span = seconds * static_cast<int64_t>(kTicksPerSecond);
    // A negative duration ends the window before its start, never before time 0.
    const uint64_t to = span >= 0
                            ? from + static_cast<uint64_t>(span)
                            : (from > static_cast<uint64_t>(-span) ? from - static_cast<uint64_t>(-span) : 0);
    std::vector<std::pair<uint64_t, uint64_t>> segments;
    if (recordings_->getRecordedSegments(camera, from, to, segments) != 0) {
        responder->sendError("could not find video");
        return;
    }
    responder->sendJsonString(segmentsJson(segments));
}

}  // namespace QNLib::HttpServer
