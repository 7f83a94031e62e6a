// The push manager as the event processor sees it: one notification per admitted motion event.
#pragma once

#include <cstdint>

#include "QNLib/Container/QNContainer.h"

namespace QNLib::Recorder {

// Implemented by the push manager; called on the recorder service thread. The result is the
// manager's; callers do not look at it, the manager logs its own failures.
class IPushNotifier {
public:
    virtual ~IPushNotifier() = default;
    // camera: the camera container; time: the event's start in 100-ns ticks since 1601.
    virtual int notify(const AutoContainer& camera, int type, int eventId, uint64_t time) = 0;
};

}  // namespace QNLib::Recorder
