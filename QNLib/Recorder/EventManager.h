// The recorder's event store: every event a graph raises gets its EVENTS row and thumbnail here
// and goes to the subscribed delegates (the cloud uploader).
#pragma once

#include <memory>
#include <vector>

#include "QNLib/Recorder/Event.h"

namespace QNLib::Recorder {

// Owned by the recorder, shared with every graph; recorder service thread only.
class EventManager {
public:
    static constexpr int kThumbnailWidth = 240;
    static constexpr int kThumbnailHeight = 180;
    static constexpr double kThumbnailQuality = 0.4;

    void subscribeDelegate(std::shared_ptr<IEventDelegate> delegate);
    // The delegate must be subscribed.
    void unsubscribeDelegate(IEventDelegate* delegate);

    // Stores the event and tells the delegates, in place: the new row id goes to id (unchanged
    // when the insert fails); an opening event or a "Connected" one with a picture keeps its
    // thumbnail as picture, saved under the id only when this insert gave it; any other event
    // loses its picture after the delegates saw it.
    void addEvent(Event& event);

    size_t delegateCount() const { return delegates_.size(); }

private:
    // Over a copy, so a delegate may subscribe or unsubscribe while it is told.
    void tellDelegates(const Event& event);

    std::vector<std::shared_ptr<IEventDelegate>> delegates_;
};

}  // namespace QNLib::Recorder
