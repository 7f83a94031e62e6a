#include "QNLib/Recorder/Schedule/ScheduleTester.h"

#include <ctime>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib {

ScheduleTester::ScheduleTester(std::string schedule)
    : schedule_(std::move(schedule)), valid_(schedule_.size() == kLength) {
    if (!valid_)
        logErrorCode(__FILE__, __LINE__, "week schedule text is not 168 characters long, treated as off",
                     static_cast<int>(schedule_.size()));
}

bool ScheduleTester::isIn(uint64_t ticks) const {
    if (!valid_ || ticks < kFiletimeOf1970) return false;
    const auto seconds = static_cast<time_t>((ticks - kFiletimeOf1970) / kTicksPerSecond);
    // localtime_r need not look at TZ again; tzset makes a changed zone count (it returns at once
    // when TZ is unchanged).
    tzset();
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return false;
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_hour < 0 || local.tm_hour > 23) return false;
    return schedule_[static_cast<size_t>(local.tm_wday * 24 + local.tm_hour)] != '0';
}

}  // namespace QNLib
