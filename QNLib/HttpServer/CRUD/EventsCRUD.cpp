#include "QNLib/HttpServer/CRUD/EventsCRUD.h"

#include <map>

#include <boost/property_tree/ptree.hpp>

#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/SlowCallLogger.h"

namespace QNLib::HttpServer::CRUD {

namespace {

constexpr const char* kNoEvents = "could not find events";

bool exactlyOne(const QueryValues& query, const char* name) {
    return getQueryValue<int32_t>(query, name, 0) == 1;
}

// A count of the database's form (positive the first, negative the last, 0 all) within the
// reply's bound: "all" and anything larger read maxEvents.
int boundedCount(int count, int maxEvents) {
    if (count == 0 || count > maxEvents) return maxEvents;
    return count < -maxEvents ? -maxEvents : count;
}

// The end of a window of whole seconds from its start; a negative one ends before the start,
// never before time 0.
uint64_t windowEnd(uint64_t from, int32_t seconds) {
    const int64_t span = int64_t{seconds} * static_cast<int64_t>(kTicksPerSecond);
    if (span >= 0) return from + static_cast<uint64_t>(span);
    return from > static_cast<uint64_t>(-span) ? from - static_cast<uint64_t>(-span) : 0;
}

}  // namespace

EventListOptions EventListOptions::fromQuery(const QueryValues& query) {
    EventListOptions options;
    options.overlay = exactlyOne(query, "overlay");
    options.deviceName = exactlyOne(query, "deviceName");
    options.eventName = exactlyOne(query, "eventName");
    return options;
}

std::string eventListJson(const std::vector<Event>& events, const EventListOptions& options,
                          const Container* rights, Recorder::CRUD::IRecEvents& recorder) {
    std::map<int, std::string> names;  // a list mostly holds few cameras
    std::string body = "[";
    bool first = true;
    for (const Event& event : events) {
        if (!cameraAccessAllowed(event.device, rights)) continue;
        boost::property_tree::ptree tree = eventToPtree(event, options.overlay);
        if (options.deviceName) {
            auto name = names.find(event.device);
            if (name == names.end())
                name = names.emplace(event.device, recorder.getCameraName(event.device)).first;
            tree.put("deviceName", name->second);
        }
        if (options.eventName) tree.put("eventName", Recorder::getEventFriendlyName(event.type));
        if (!first) body += ",";
        body += Responder::toJsonText(tree);
        first = false;
    }
    body += "]";
    return body;
}

void RecEvents::get(const Request& request, const std::shared_ptr<Responder>& responder,
                    const std::string& id) {
    SlowCallLogger slow(__FILE__, __LINE__, request.url);
    int32_t n = pathIdValue(id);
    const QueryValues& query = request.queryParams;
    int32_t count = getQueryValue<int32_t>(query, "count", 10);
    const EventListOptions options = EventListOptions::fromQuery(query);
    // n < 0 asks for the -n newest whatever the count; from an id on, a count of 0 or less
    // would read every row.
    if (n < 0) {
        n = n < -maxEvents_ ? -maxEvents_ : n;
    } else if (count <= 0 || count > maxEvents_) {
        count = maxEvents_;
    }
    std::vector<Event> events;
    if (const int rc = events_->getLatestEvents(n, count, options.overlay, events); rc != 0) {
        logErrorCode(__FILE__, __LINE__, kNoEvents, rc);
        responder->sendError(kNoEvents);
        return;
    }
    responder->sendJsonString(eventListJson(events, options, request.user.get(), *events_));
}

void DeviceEvents::get(const Request& request, const std::shared_ptr<Responder>& responder,
                       const std::string& id) {
    const int32_t camera = pathIdValue(id);
    const QueryValues& query = request.queryParams;
    const std::string start = getQueryValue<std::string>(query, "starttime");
    double reftime = 0;
    // A start that does not parse is the client's error, never a window from time 0.
    if (Util::parse3339(start, reftime) != 0) throw ValueConversionError(start, "RFC 3339 time");
    const EventListOptions options = EventListOptions::fromQuery(query);
    const int32_t duration = getQueryValue<int32_t>(query, "duration", 60);
    const int32_t count = boundedCount(getQueryValue<int32_t>(query, "count", 1000), maxEvents_);
    const uint64_t from = absoluteTimeToFiletime(reftime);
    std::vector<Event> events;
    if (const int rc =
            events_->getEvents(camera, from, windowEnd(from, duration), count, options.overlay, events);
        rc != 0) {
        logErrorCode(__FILE__, __LINE__, kNoEvents, rc);
        responder->sendError(kNoEvents);
        return;
    }
    responder->sendJsonString(eventListJson(events, options, request.user.get(), *events_));
}

void DeviceEvents::update(const Request& request, const std::shared_ptr<Responder>& responder,
                          const std::string& id) {
    const int32_t camera = pathIdValue(id);
    const int32_t type = getQueryValue<int32_t>(request.queryParams, "type", Recorder::kEventUser);
    if (const int rc = events_->addUserEvent(camera, type); rc != 0) {
        logErrorCode(__FILE__, __LINE__, "could not create event", rc);
        responder->sendError("could not create event");
        return;
    }
    responder->sendSuccess("event is created");
}

void EventThumbnail::get(const Request& request, const std::shared_ptr<Responder>& responder,
                         const std::string& id) {
    const int32_t eventId = pathIdValue(id);
    if (eventId <= 0) {
        responder->sendEmptyJpeg();
        return;
    }
    // The event's camera decides. An event that is not listed (no row with this id, or one of a
    // camera no longer in the tree) has no picture to give, whoever asks.
    std::vector<Event> events;
    if (events_->getLatestEvents(eventId, 1, false, events) != 0 || events.empty() ||
        events.front().id != eventId || !cameraAccessAllowed(events.front().device, request.user.get())) {
        responder->sendEmptyJpeg();
        return;
    }
    AutoVideoSample picture;
    if (events_->getEventThumbnail(eventId, picture) != 0 || !picture) {
        responder->sendEmptyJpeg();
        return;
    }
    responder->sendJpeg(picture->getData(), static_cast<uint32_t>(picture->getSize()), "");
}

}  // namespace QNLib::HttpServer::CRUD
