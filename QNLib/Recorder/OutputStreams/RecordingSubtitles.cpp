// The local-time subtitle text of recording files.
#include "QNLib/Recorder/OutputStreams/RecordingSubtitles.h"

#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::OutputStreams {

std::string recordingSubtitleText(double reftime) {
    return Util::Time::fromReftime(reftime).toLocalString();
}

void LocalTimeSubtitleWriter::getSubtitle(double reftime, std::string& text) {
    const Util::Time time = Util::Time::fromReftime(reftime);
    // Whole seconds of ticks: the epoch of the local text lies on one, so these are its seconds.
    const uint64_t second = time.getTicks() / kTicksPerSecond;
    if (!haveLast_ || second != lastSecond_) {
        last_ = time.toLocalString();
        lastSecond_ = second;
        haveLast_ = true;
    }
    text = last_;
}

}  // namespace QNLib::Network::OutputStreams
