// The interface of a camera's recording output: samples in, segments out.
#pragma once

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Network::OutputStreams {

class IOutputStream {
public:
    virtual ~IOutputStream() = default;
    // Adds a sample; event marks the current file as an event recording. 0, or negative when the
    // sample was refused (it is dropped; the stream goes on).
    virtual int addSample(const AutoVideoSample& sample, bool event) = 0;
    // now: the newest sample time (seconds since 2001). Closes the segment when more than the
    // gap (10 s by default) has passed since its last sample.
    virtual void checkTimeout(double now) = 0;
    // Closes the current segment.
    virtual void closeFile() = 0;

protected:
    IOutputStream() = default;
    IOutputStream(const IOutputStream&) = delete;
    IOutputStream& operator=(const IOutputStream&) = delete;
};

}  // namespace QNLib::Network::OutputStreams
