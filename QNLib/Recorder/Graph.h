// The media path of one camera: its camera client runs the init requests, then its input stream
// opens; every sample keeps the newest picture, is analysed for motion (H.264 through key frames
// decoded off the service thread), goes to the live receivers and to the recording gate. The
// camera's connection, access, motion and user events go to the event store, motion starts also
// to the event processor.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "QNLib/Analytics/IDetector.h"
#include "QNLib/Analytics/OverlayRect.h"
#include "QNLib/Codecs/Video/TranscoderThread.h"
#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"
#include "QNLib/Recorder/CameraClient.h"
#include "QNLib/Recorder/CameraStatus.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Recorder/EventManager.h"
#include "QNLib/Recorder/EventProcessor.h"
#include "QNLib/Recorder/IClientDelegate.h"
#include "QNLib/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "QNLib/Recorder/Playback/ILiveVideoDelegate.h"

namespace QNLib::Recorder {

// Held by a shared pointer; recorder service thread only (the transcoder's results are pulled
// there). Its timers, its camera client, its input stream and its transcoder hold shared pointers
// to it: every owner calls stop before it lets the graph go, and only stop breaks those cycles.
class Graph : public IClientDelegate,
              public Network::InputStreams::IInputStreamDelegate,
              public std::enable_shared_from_this<Graph> {
public:
    static constexpr std::chrono::milliseconds kNoMediaTimeout{10000};
    static constexpr std::chrono::milliseconds kRetryDelay{15000};
    // Motion analysis at most this often, in sample time.
    static constexpr double kAnalysisInterval = 0.2;
    // H.264 pictures for the transcoder at most this often, in stream time.
    static constexpr double kTranscodeInterval = 0.3;
    // A motion event ends with the first analysed picture more than this after the last motion.
    static constexpr double kMotionHold = 4.0;
    static constexpr const char* kConnectionLost = "Connection is lost";
    static constexpr const char* kNoVideoRequest = "No video request for this camera type";

    // The camera must have a device API; the output stream and the event processor must be
    // present (a broken invariant otherwise). The event manager may be null only in tests that
    // store nothing. noMediaTimeout: the watchdog after start; retryDelay: after a failed init.
    Graph(std::shared_ptr<EventManager> eventManager, std::shared_ptr<EventProcessor> eventProcessor,
          AutoContainer camera, std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> outputStream,
          std::chrono::milliseconds noMediaTimeout = kNoMediaTimeout,
          std::chrono::milliseconds retryDelay = kRetryDelay);
    ~Graph() override;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // The AudioCodec (52) value for the camera's file stream (QuickTimeFileOutputStream::create):
    // RTSP streams, of both engines, deliver their audio as mu-law whatever the camera sends, so
    // G.726 is decoded only from the other streams.
    static int recordingAudioCodec(Container* camera);

    int start();
    // Closes stream, timers, transcoder and client; the graph does nothing more until start.
    int stop();

    // 0, or -1 without a camera client (before start, after stop).
    int getStatus(CameraStatus& out) const;
    // The newest picture unchanged (null when none); the sizes and quality are the caller's.
    int getLiveImage(AutoVideoSample& out, int index, int width, int height, double quality) const;
    // The media type of the newest H.264 sample of the current connection; null before one.
    const MediaTypePtr& liveMediaType() const { return liveMediaType_; }
    int addLiveVideoDelegate(std::shared_ptr<ILiveVideoDelegate> delegate);
    // The first entry with that pointer; one not in the list is ignored.
    int removeLiveVideoDelegate(ILiveVideoDelegate* delegate);
    int movePtz(int command);
    int gotoPreset(int presetId);
    // 200 opens a user event, any other type closes it.
    int userEvent(int type);
    // Stores an event of the camera (ticks: its start); the new id, or 0 when it was not stored.
    int addEvent(int type, uint64_t ticks, const AutoVideoSample& picture,
                 const std::vector<OverlayRect>& rects);

    void clientInitComplete() override;
    void clientInitFailed() override;

    using StreamPtr = Network::InputStreams::IInputStreamPtr;
    void inputStreamOnSample(const StreamPtr& stream, const AutoVideoSample& sample) override;
    void inputStreamConnectionLost(const StreamPtr& stream) override;
    void inputStreamAccessDenied(const StreamPtr& stream, int status) override;
    void inputStreamFailed(const StreamPtr& stream, const std::string& reason) override;
    void inputStreamMediaStarted(const StreamPtr& stream, const AutoVideoSample& sample) override;

    // The media state: 1 started, 2 no media in time, 3 H.264 waiting for its first picture,
    // 4 pictures available, 5 closed.
    int mediaState() const { return mediaState_; }
    const StreamPtr& inputStream() const { return inputStream_; }
    bool motionActive() const { return motionActive_; }
    // How long the transcoder waits for more slices of a key frame (TranscoderThread::kSliceWait
    // unless set), taken by the next connection's transcoder; for tests on busy machines.
    void setTranscoderSliceWait(std::chrono::milliseconds wait) { sliceWait_ = wait; }
    // Sample time of the last picture whose motion passed the threshold; 0 before any.
    double lastMotionTime() const { return lastMotionTime_; }

private:
    using TimerPtr = std::shared_ptr<boost::asio::steady_timer>;

    void closeStream();
    // The first picture of a connection: the codec's transcoder, the media state, event 101 for JPEG.
    void startVideo(const AutoVideoSample& sample);
    TimerPtr arm(std::chrono::milliseconds after, void (Graph::*handler)(const boost::system::error_code&));
    void onNoMediaTimer(const boost::system::error_code& error);
    void onRetryTimer(const boost::system::error_code& error);
    void onTranscodedSamples();
    // Whether an H.264 unit goes to the transcoder: every slice of a key frame chosen by the
    // 0.3 s rule, until the next access unit starts.
    bool choosePicture(const AutoVideoSample& sample);
    void sendToLiveDelegates(VideoSample* sample);
    void analyseMotion(const AutoVideoSample& picture);
    void startMotion(double time, const AutoVideoSample& picture, const std::vector<OverlayRect>& rects);
    void endMotion(double time);
    void setEventState(bool on, uint64_t ticks);
    uint64_t pictureTicks() const;

    std::vector<std::shared_ptr<ILiveVideoDelegate>> liveDelegates_;
    AutoContainer camera_;
    StreamPtr inputStream_;
    std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> outputStream_;
    std::shared_ptr<CameraClient> client_;
    AutoVideoSample lastPicture_;
    MediaTypePtr liveMediaType_;
    std::shared_ptr<EventManager> eventManager_;
    std::shared_ptr<EventProcessor> eventProcessor_;
    int videoState_ = CameraState::Waiting;
    std::string videoError_;
    std::string codec_;
    std::string resolution_;
    Event lastMotionEvent_;
    int lastEventType_ = 0;
    std::shared_ptr<Analytics::IDetector> detector_;
    int motionThreshold_ = 0;
    double lastAnalysisTime_ = 0;
    double lastMotionTime_ = 0;
    bool motionActive_ = false;
    bool userEventActive_ = false;
    TimerPtr retryTimer_;
    int mediaState_ = 5;
    TimerPtr noMediaTimer_;
    double lastTranscodeTime_ = 0;
    std::shared_ptr<Codecs::Video::TranscoderThread> transcoder_;

    std::chrono::milliseconds noMediaTimeout_;
    std::chrono::milliseconds retryDelay_;
    // The slices of the picture handed to the transcoder go on until the next access unit.
    std::chrono::milliseconds sliceWait_ = Codecs::Video::TranscoderThread::kSliceWait;
    bool transcodingPicture_ = false;
    // The connection has started, its first picture has not come yet.
    bool videoPending_ = false;
    bool prevWasVcl_ = false;
    bool oldTimeLogged_ = false;
    bool noRequestLogged_ = false;
};

}  // namespace QNLib::Recorder
