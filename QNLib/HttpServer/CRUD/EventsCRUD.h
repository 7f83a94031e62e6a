// The recorder's stored events and their pictures:
//   GET /qnnvr/events/<n>: from the event id n on (n >= 0, query "count", default 10), or the -n
//       newest (n < 0); the viewer's events side bar polls it;
//   GET /qnnvr/deviceevents/<camera id>: one camera's events from "starttime" (RFC 3339,
//       required) for "duration" seconds (default 60), "count" (default 1000: positive the first,
//       0 all, negative the last); POST or PUT raises a user event of "type" (default 200);
//   GET /qnnvr/eventthumbnail/<event id>: the JPEG stored with the event, or the placeholder.
// The lists take "overlay", "deviceName" and "eventName" (exactly 1 turns each on) and leave out
// every event of a camera the request may not see; a thumbnail of such a camera is the
// placeholder, so nobody learns whether the event exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"

namespace QNLib {
class Container;
struct Event;
}  // namespace QNLib

namespace QNLib::Recorder::CRUD {
class IRecEvents;
}

namespace QNLib::HttpServer::CRUD {

// The most events one list reply reads: the viewer's largest count. A count that asks for no
// limit, or for more, reads this many.
inline constexpr int kMaxEventsPerReply = 200'000;

// The members a list adds to each event's tree.
struct EventListOptions {
    bool overlay = false;     // the "overlay" rectangles
    bool deviceName = false;  // "deviceName": the camera's Name
    bool eventName = false;   // "eventName": the text of the type

    // "overlay", "deviceName" and "eventName" of the query, integers each on when exactly 1; a
    // value that is not an integer throws.
    static EventListOptions fromQuery(const QueryValues& query);
};

// "[", each event the rights allow as an indented tree, joined by ",", and "]" ("[]" for none).
std::string eventListJson(const std::vector<Event>& events, const EventListOptions& options,
                          const Container* rights, Recorder::CRUD::IRecEvents& recorder);

class RecEvents : public BaseCrud {
public:
    // events outlives the handler; maxEvents bounds the rows of one reply.
    explicit RecEvents(Recorder::CRUD::IRecEvents* events, int maxEvents = kMaxEventsPerReply)
        : events_(events), maxEvents_(maxEvents) {}

    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    Recorder::CRUD::IRecEvents* events_;
    int maxEvents_;
};

class DeviceEvents : public BaseCrud {
public:
    explicit DeviceEvents(Recorder::CRUD::IRecEvents* events, int maxEvents = kMaxEventsPerReply)
        : events_(events), maxEvents_(maxEvents) {}

    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    // Who may write is decided by access control; the camera needs a graph.
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IRecEvents* events_;
    int maxEvents_;
};

class EventThumbnail : public BaseCrud {
public:
    explicit EventThumbnail(Recorder::CRUD::IRecEvents* events) : events_(events) {}

    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;

private:
    Recorder::CRUD::IRecEvents* events_;
};

}  // namespace QNLib::HttpServer::CRUD
