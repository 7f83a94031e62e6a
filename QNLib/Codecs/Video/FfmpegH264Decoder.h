// The H.264 decoder on libavcodec: key frames (one or several slices) to RGB24 pictures, and a
// stream mode that decodes every picture of a stream in order.
#pragma once

#include <memory>
#include <vector>

#include "QNLib/Codecs/Video/IDecoder.h"

struct AVFrame;

namespace QNLib::Codecs::Video {

enum class H264DecodeMode {
    // Each call takes one key frame: the SPS and PPS of its media type go in front, the decoder
    // is drained and flushed after it, so no picture is held back and every key frame gives its
    // picture at once. What the transcoder and the motion detector need.
    KeyFrames,
    // Each call takes the next access unit of one stream, key frame or not (parameter sets from
    // the media type still go before each key frame); nothing is drained, so a stream that
    // reorders pictures gives them later.
    Stream,
};

class FfmpegH264Decoder : public IDecoder {
public:
    explicit FfmpegH264Decoder(H264DecodeMode mode = H264DecodeMode::KeyFrames);
    ~FfmpegH264Decoder() override;

    // Opens libavcodec's decoder: one thread, no frame threading (it holds pictures back and
    // costs a thread per camera). 0, or kDecodeFailed (logged). decode calls it when needed.
    int open();

    int decode(const AutoVideoSample& in, AutoVideoSample& out) override;
    int decodePicture(const std::vector<AutoVideoSample>& units, AutoVideoSample& out) override;

    // The two halves of decodePicture, for callers that want the decoded picture without the
    // colour conversion. decodeUnits: 0 when a picture came out (kept until the next call), 1 when
    // none came out yet (stream mode only), or a negative code of IDecoder.h.
    int decodeUnits(const std::vector<AutoVideoSample>& units);
    // The kept picture as RGB24, honouring its colour range and matrix, with the given time.
    int convertPicture(AutoVideoSample& out, double time);
    // Whether the deblocking filter runs (it does unless set): a picture only analysed at a small
    // size does without it, at about half the cost of an intra picture.
    void setLoopFilter(bool on);
    // The kept picture as libavcodec gave it (its planes in its own format), until the next call;
    // null when the last call gave none.
    const AVFrame* keptFrame() const;

private:
    struct Impl;  // the codec context, packet, frame and scaler; libavcodec stays in the .cpp
    std::unique_ptr<Impl> impl_;
};

}  // namespace QNLib::Codecs::Video
