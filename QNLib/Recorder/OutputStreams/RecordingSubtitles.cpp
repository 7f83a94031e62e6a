// The local-time subtitle text of recording files.
#include "QNLib/Recorder/OutputStreams/RecordingSubtitles.h"

#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::OutputStreams {

std::string recordingSubtitleText(double reftime) {
    return Util::Time::fromReftime(reftime).toLocalString();
}

}  // namespace QNLib::Network::OutputStreams
