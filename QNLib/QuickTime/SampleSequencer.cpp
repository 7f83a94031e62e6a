// Sample times as ticks, for the sequencer and for the segments' START.
#include "QNLib/QuickTime/SampleSequencer.h"

#include "QNLib/QuickTime/SegmentFileWriter.h"

namespace QNLib::QuickTime {

namespace {

// Later than this (about the year 2317) is a broken clock, not a time to record: the tick count
// would also lose whole ticks in a double.
constexpr double kLatestReftime = 1e10;

}  // namespace

bool sampleTimeToTicks(double reftime, uint64_t& ticks) {
    if (!std::isfinite(reftime) || reftime < 0 || reftime > kLatestReftime) return false;
    ticks =
        kFiletimeOf2001 + static_cast<uint64_t>(std::llround(reftime * static_cast<double>(kTicksPerSecond)));
    return true;
}

uint64_t segmentStartTicks(double reftime) {
    uint64_t ticks = 0;
    return sampleTimeToTicks(reftime, ticks) ? ticks : 0;
}

}  // namespace QNLib::QuickTime
