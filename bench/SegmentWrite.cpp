// An H.264 elementary stream (Annex B) written as one recording segment by the streaming segment
// writer, with the recorder's text track, pictures 1/fps apart; its ".idx" removed. For
// bench/segment_tables.sh, which sets its sample tables beside those of `ffmpeg -c copy`.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Recorder/OutputStreams/RecordingSubtitles.h"
#include "QNLib/Util/QNFile.h"
#include "bench/H264Samples.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: segment_write IN.h264 OUT.mov [fps]\n");
        return 2;
    }
    const double fps = argc > 3 ? std::atof(argv[3]) : 25.0;
    std::vector<uint8_t> in;
    if (QNLib::readFile(argv[1], in) != 0) return 1;
    QNLib::QuickTime::SampleList samples;
    if (QNBench::h264SamplesOf(in, fps, samples) != 0 || samples.empty()) return 1;
    namespace QT = QNLib::QuickTime;
    QT::SegmentFileWriter writer;
    if (writer.open(argv[2], QT::segmentStartTicks(samples.front()->getTime()),
                    std::make_shared<QNLib::Network::OutputStreams::LocalTimeSubtitleWriter>()) != 0)
        return 1;
    for (const auto& s : samples)
        if (writer.addSample(s) != 0) return 1;
    QT::SegmentSummary summary;
    if (writer.close(summary) != 0) return 1;
    return QT::removeSegmentIndex(argv[2]) == 0 ? 0 : 1;
}
