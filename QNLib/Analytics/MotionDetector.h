// The recorder's own motion detector: gray frame differencing on a small picture inside the
// camera's motion areas.
#pragma once

#include <memory>

#include "QNLib/Analytics/IDetector.h"
#include "QNLib/Analytics/MotionPolygons.h"

namespace QNLib::Analytics {

// The analysis picture is at most this size, with the input's width-to-height ratio.
constexpr int kMotionAnalysisWidth = 160;
constexpr int kMotionAnalysisHeight = 120;
// A pixel has changed when its gray value differs from the last analysed picture's by more.
constexpr int kMotionPixelThreshold = 20;

class MotionDetector : public IDetector {
public:
    // polygons: the motion areas (see MotionMask.h for how they are read); none, or none usable,
    // means the whole picture.
    explicit MotionDetector(Polygons polygons);
    ~MotionDetector() override;

    int detect(const AutoVideoSample& picture, DetectionResult& result) override;
    // A gray picture at analysisSize (sourceWidth, sourceHeight); of another size it is scaled to it.
    int detectScaled(const AutoVideoSample& gray, int sourceWidth, int sourceHeight,
                     DetectionResult& result) override;

    // The analysis size of a width x height picture: the picture itself when it fits in
    // kMotionAnalysisWidth x kMotionAnalysisHeight, else scaled down to fit, keeping its ratio
    // (each side rounded, at least 1).
    static void analysisSize(int width, int height, int& analysisWidth, int& analysisHeight);

    // The TurboJPEG scale denominator (8, 4, 2 or 1) of the smallest decoded size that is not
    // below the analysis size in either direction.
    static int jpegScaleDenominator(int width, int height, int analysisWidth, int analysisHeight);

private:
    struct Impl;  // decoders, scaler, mask and the last analysed picture
    std::unique_ptr<Impl> impl_;
};

}  // namespace QNLib::Analytics
