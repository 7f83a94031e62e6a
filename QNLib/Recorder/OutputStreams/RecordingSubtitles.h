// The subtitle text of recordings and exports: the local time of each picture.
#pragma once

#include <cstdint>
#include <string>

#include "QNLib/QuickTime/ISubtitleWriter.h"

namespace QNLib::Network::OutputStreams {

// The local ctime text with the zone abbreviation of a sample time (seconds since 2001), as the
// export writes it; every writer of recording files takes its text from here.
std::string recordingSubtitleText(double reftime);

// The texts of one writer: samples in the same second share one (the text shows whole seconds),
// so a series in time order looks the zone up once a second, not once a sample.
class LocalTimeSubtitleWriter : public ISubtitleWriter {
public:
    void getSubtitle(double reftime, std::string& text) override;

private:
    bool haveLast_ = false;
    uint64_t lastSecond_ = 0;
    std::string last_;
};

}  // namespace QNLib::Network::OutputStreams
