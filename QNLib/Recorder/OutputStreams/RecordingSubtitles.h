// The subtitle text of recordings and exports: the local time of each picture.
#pragma once

#include <string>

#include "QNLib/QuickTime/ISubtitleWriter.h"

namespace QNLib::Network::OutputStreams {

// The local ctime text with the zone abbreviation of a sample time (seconds since 2001), as the
// export writes it; every writer of recording files takes its text from here.
std::string recordingSubtitleText(double reftime);

class LocalTimeSubtitleWriter : public ISubtitleWriter {
public:
    void getSubtitle(double reftime, std::string& text) override { text = recordingSubtitleText(reftime); }
};

}  // namespace QNLib::Network::OutputStreams
