// The detector interface of the camera graph's picture analysis.
#pragma once

#include "QNLib/Analytics/OverlayRect.h"
#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::Analytics {

// Results of IDetector::detect.
constexpr int kDetectNoSample = -1;      // no picture
constexpr int kDetectUnsupported = -2;   // a kind the detector does not analyse (audio, PNG), or
                                         // H.264 without an H.264 media type
constexpr int kDetectNotKeyFrame = -3;   // an H.264 unit that is not a key frame
constexpr int kDetectBadPicture = -4;    // a size of 0 or above the decoder limits, or a raw
                                         // picture whose byte count disagrees with its size
constexpr int kDetectDecodeFailed = -5;  // the picture could not be decoded or converted

struct DetectionResult {
    // The bounding box of the changed pixels; empty (all 0) when nothing changed.
    OverlayRect rect;
    // Per cent of the analysed area that changed, 0..100; 0 on the first picture and on the first
    // after a change of size.
    int level = 0;
    // H.264 input only: the decoded key frame as an RGB24 picture with the sample's time, for the
    // event; empty for every other kind.
    AutoVideoSample decodedPicture;
};

// One detector per camera, used from one thread at a time (the camera graph serialises the
// service thread's calls and its picture workers'): it keeps the last analysed picture and its
// decoders.
class IDetector {
public:
    virtual ~IDetector() = default;

    // Analyses one picture: a JPEG sample, an RGB24, RGB32 (BGRA) or gray picture, or an H.264
    // key frame. 0 with result filled, or a negative code above (logged) with result cleared.
    virtual int detect(const AutoVideoSample& picture, DetectionResult& result) = 0;

    // Analyses a gray picture already brought to the analysis size of a picture of sourceWidth x
    // sourceHeight (the decimated luma plane of a decoded key frame), whose size tells a change
    // of the camera's picture size as detect tells it. By default the gray picture goes to detect.
    virtual int detectScaled(const AutoVideoSample& gray, int sourceWidth, int sourceHeight,
                             DetectionResult& result) {
        (void)sourceWidth;
        (void)sourceHeight;
        return detect(gray, result);
    }

protected:
    IDetector() = default;
    IDetector(const IDetector&) = delete;
    IDetector& operator=(const IDetector&) = delete;
};

}  // namespace QNLib::Analytics
