#include "QNLib/Recorder/EventManager.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <string>

#include "QNLib/Codecs/Video/JpegThumbnail.h"
#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/DB/Sqlite/DatabaseWriter.h"

namespace QNLib::Recorder {

EventManager::EventManager(BoostIoServicePtr loop) : loop_(std::move(loop)) {}

void EventManager::subscribeDelegate(std::shared_ptr<IEventDelegate> delegate) {
    delegates_.push_back(std::move(delegate));
}

void EventManager::unsubscribeDelegate(IEventDelegate* delegate) {
    const auto it = std::find_if(delegates_.begin(), delegates_.end(),
                                 [delegate](const auto& d) { return d.get() == delegate; });
    assert(it != delegates_.end());
    if (it != delegates_.end()) delegates_.erase(it);
}

void EventManager::addEvent(Event& event) {
    std::optional<std::string> overlay;
    if (hasRects(event)) overlay = overlayToText(event);
    int newId = 0;
    // A failed insert is logged by the database layer and leaves the id as it came.
    bool inserted = false;
    if (loop_) {
        // The result comes back on this loop, so after the picture below is saved.
        auto id = std::make_shared<int>(0);
        inserted = DB::DatabaseWriter::insertEvent(event.device, event.startTime, event.type, overlay, newId,
                                                   loop_, [id](int rc) {
                                                       if (rc != 0) DB::DBEvent::removeEventImage(*id);
                                                   }) == 0;
        *id = newId;
    } else {
        inserted = DB::DBEvent::insertEvent(event.device, event.startTime, event.type, overlay, newId) == 0;
    }
    if (inserted) event.id = newId;

    if (event.picture && (event.type % 2 == 0 || event.type == kEventConnected)) {
        AutoVideoSample thumbnail;
        if (Codecs::Video::createJpegThumbnail(event.picture, thumbnail, kThumbnailWidth, kThumbnailHeight,
                                               kThumbnailQuality) == 0) {
            // An event that came with an older id must not overwrite that event's picture.
            if (inserted) DB::DBEvent::saveEventImage(event.id, thumbnail);
            event.picture = thumbnail;
            tellDelegates(event);
            return;
        }
    }
    tellDelegates(event);
    event.picture.reset();
}

void EventManager::tellDelegates(const Event& event) {
    const std::vector<std::shared_ptr<IEventDelegate>> delegates = delegates_;
    for (const auto& delegate : delegates) delegate->onEvent(event);
}

}  // namespace QNLib::Recorder
