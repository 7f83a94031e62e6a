// A week schedule and its test: whether a moment lies in an hour the schedule has on, in the
// process's local time zone. The recording gate and the event processor hold one per schedule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QNLib {

// The week schedule text: 168 characters, one per hour of the week, index weekday * 24 + hour of
// the local time (weekday 0 = Sunday). "0" is off, any other character on. Immutable; any thread
// may ask, as long as nothing changes TZ meanwhile.
class ScheduleTester {
public:
    static constexpr size_t kLength = 7 * 24;

    // The recorder refuses texts of another length, but a hand-edited configuration can still
    // hold one: it is logged and the schedule is off at every hour.
    explicit ScheduleTester(std::string schedule);

    // ticks: 100-ns units since 1601-01-01 UTC, the fraction of a second cut off. The zone is the
    // process's TZ at the call. A time before 1970 (which the C library cannot place) lies outside
    // every schedule.
    bool isIn(uint64_t ticks) const;

    const std::string& getSchedule() const { return schedule_; }
    bool isValid() const { return valid_; }

private:
    std::string schedule_;
    bool valid_;
};

}  // namespace QNLib
