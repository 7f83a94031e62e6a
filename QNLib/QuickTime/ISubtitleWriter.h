// The source of the subtitle texts that a movie writer stores with each video frame.
#pragma once

#include <string>

namespace QNLib {

class ISubtitleWriter {
public:
    // The text shown with the video frame of this time (seconds since 2001-01-01 UTC), written
    // into text. The writer hands in the same string for every frame of a file, so an
    // implementation that assigns into it allocates only while the text grows. Called on the
    // thread that lays out the file, twice per frame when the file is written (once to size it,
    // once to write it): the two answers for one time must be the same.
    virtual void getSubtitle(double reftime, std::string& text) = 0;

    virtual ~ISubtitleWriter() = default;
};

}  // namespace QNLib
