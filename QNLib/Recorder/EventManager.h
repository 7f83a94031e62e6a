// The recorder's event store: every event a graph raises gets its EVENTS row and thumbnail here
// and goes to the subscribed delegates (the cloud uploader).
#pragma once

#include <memory>
#include <vector>

#include "QNLib/Recorder/Event.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::Recorder {

// Owned by the recorder, shared with every graph; recorder service thread only.
class EventManager {
public:
    // With a loop, the rows go to the database's writer thread and the loop never waits for
    // them (the event has its id at once); without one (tools and tests of the rows alone), each
    // row is written before addEvent returns.
    explicit EventManager(BoostIoServicePtr loop = nullptr);

    static constexpr int kThumbnailWidth = 240;
    static constexpr int kThumbnailHeight = 180;
    static constexpr double kThumbnailQuality = 0.4;

    void subscribeDelegate(std::shared_ptr<IEventDelegate> delegate);
    // The delegate must be subscribed.
    void unsubscribeDelegate(IEventDelegate* delegate);

    // Stores the event and tells the delegates, in place: the new row id goes to id (unchanged
    // when the insert fails, or with a loop, when no id can be given out); an opening event or a
    // "Connected" one with a picture keeps its thumbnail as picture, saved under the id only when
    // this insert gave it; any other event loses its picture after the delegates saw it. With a
    // loop, a row that the writer thread cannot write is logged there, and its picture removed.
    void addEvent(Event& event);

    size_t delegateCount() const { return delegates_.size(); }

private:
    // Over a copy, so a delegate may subscribe or unsubscribe while it is told.
    void tellDelegates(const Event& event);

    BoostIoServicePtr loop_;
    std::vector<std::shared_ptr<IEventDelegate>> delegates_;
};

}  // namespace QNLib::Recorder
