// How samples leave a camera's graph or a recording reader for a receiver.
#pragma once

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Recorder {

class ILiveVideoDelegate {
public:
    // A bit mask of the wanted sample kinds; every receiver answers 7 and no sender consults it.
    virtual int getWantedSampleTypes() = 0;
    // One sample, valid for the call; the receiver keeps its own reference if it needs one.
    virtual void onLiveSample(VideoSample* sample) = 0;
    // The feed has ended.
    virtual void onEOS() = 0;
    virtual ~ILiveVideoDelegate() = default;
};

}  // namespace QNLib::Recorder
