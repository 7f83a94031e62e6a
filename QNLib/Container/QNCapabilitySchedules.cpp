// The schedule capabilities built from a schedules container. Apart from QNCapability.cpp so the
// rest of the capability code does not pull in the container's code.
#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainer.h"

namespace QNLib {

void CapabilityList::addScheduleCapabilities(const Container* schedules) {
    std::vector<std::pair<std::string, std::string>> choices;
    const int count = schedules ? schedules->getChildrenCount() : 0;
    for (int i = 0; i < count; ++i) {
        const Container* schedule = schedules->getChildAt(i);
        if (!schedule) continue;
        choices.emplace_back(schedule->getParam(Name, true), schedule->getParam(Id, true));
    }
    addScheduleCapabilities(choices);
}

}  // namespace QNLib
