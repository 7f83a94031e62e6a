// A camera stream recorded by the output stream, as the camera graph and the scheduled output
// stream do it: the delegate that hands every sample on, and the stream's settings on a loop.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"
#include "QNLib/Network/InputStreams/InputStreamFactory.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"

namespace SegmentTest {

namespace IS = QNLib::Network::InputStreams;

// Hands the camera's samples to the output stream, as the scheduled output stream does.
class Recording : public IS::IInputStreamDelegate {
public:
    explicit Recording(QNLib::Network::OutputStreams::QuickTimeFileOutputStream& out) : out_(out) {}
    void inputStreamOnSample(const IS::IInputStreamPtr&, const QNLib::AutoVideoSample& sample) override {
        out_.addSample(sample, false);
        out_.checkTimeout(sample->getTime());
        ++samples;
        audio += sample->sampleType() == QNLib::stAudio;
        lastSample = std::chrono::steady_clock::now();
    }
    void inputStreamConnectionLost(const IS::IInputStreamPtr&) override { ++lost; }
    void inputStreamAccessDenied(const IS::IInputStreamPtr&, int) override {}
    void inputStreamMediaStarted(const IS::IInputStreamPtr&, const QNLib::AutoVideoSample&) override {
        ++started;
    }
    size_t samples = 0, audio = 0;
    std::chrono::steady_clock::time_point lastSample;
    int lost = 0, started = 0;

private:
    QNLib::Network::OutputStreams::QuickTimeFileOutputStream& out_;
};

// What an RTSP camera stream of either engine is made with: the delegate, a fresh camera, the
// URL over interleaved TCP (transport 2) with the camera's sound, everything on the loop (the
// loader factory's too).
struct CameraStreamSetup {
    IS::InitStreamParams params;
    IS::RtspStreamSettings settings;
};

inline CameraStreamSetup cameraStreamSetup(const std::shared_ptr<boost::asio::io_context>& loop,
                                           const IS::IInputStreamDelegatePtr& delegate,
                                           const std::string& url) {
    QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(loop);
    CameraStreamSetup s;
    s.params.delegate = delegate;
    s.params.camera = QNLib::Container::create();
    s.params.ioService = loop;
    s.settings.url = url;
    s.settings.transport = 2;
    s.settings.audio = true;  // the camera's sound too, as the default engine sets it up
    s.settings.ioService = loop;
    return s;
}

}  // namespace SegmentTest
