// The media path of one camera: its camera client runs the init requests, then its input stream
// opens; every sample keeps the newest picture, is analysed for motion (H.264 through key frames
// decoded by the picture workers, off the service thread), goes to the live receivers and to the
// recording gate. The camera's connection, access, motion and user events go to the event store,
// motion starts also to the event processor.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "QNLib/Analytics/IDetector.h"
#include "QNLib/Analytics/OverlayRect.h"
#include "QNLib/Codecs/Video/PictureWorkers.h"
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

// Held by a shared pointer; recorder service thread only (the picture workers' results are posted
// there). Its timers, its camera client and its input stream hold shared pointers to it, as do
// its picture jobs until their results are handled: every owner calls stop before it lets the
// graph go, and only stop breaks those cycles.
//
// An H.264 camera's pictures are made when they are used. Each chosen key frame (the 0.3 s rule)
// is kept whole, all its slices, as the camera's newest picture; the picture workers decode it
// only when something needs it: the first of a connection (its picture is the "Connected"
// event's), motion analysis (the decimated luma plane), a motion start's event picture, and
// whoever asks for a JPEG of it (a live image at its own or a smaller size, a user event's
// picture), each JPEG made once per key frame and kept with it for every later reader. A camera
// without motion detection that nobody looks at decodes nothing after its first key frame.
class Graph : public IClientDelegate,
              public Network::InputStreams::IInputStreamDelegate,
              public std::enable_shared_from_this<Graph> {
public:
    static constexpr std::chrono::milliseconds kNoMediaTimeout{10000};
    static constexpr std::chrono::milliseconds kRetryDelay{15000};
    // Motion analysis at most this often, in sample time.
    static constexpr double kAnalysisInterval = 0.2;
    // H.264 key frames become the camera's picture at most this often, in stream time.
    static constexpr double kTranscodeInterval = 0.3;
    // A motion event ends with the first analysed picture more than this after the last motion.
    static constexpr double kMotionHold = 4.0;
    static constexpr const char* kConnectionLost = "Connection is lost";
    static constexpr const char* kNoVideoRequest = "No video request for this camera type";

    // The quality of the key frames' JPEG pictures at their own size.
    static constexpr int kPictureQuality = 70;
    // Picture jobs of one graph waiting or under way, past which a key frame is not analysed.
    static constexpr int kMaxPictureJobs = 8;

    // The camera must have a device API; the output stream and the event processor must be
    // present (a broken invariant otherwise). The event manager may be null only in tests that
    // store nothing. noMediaTimeout: the watchdog after start; retryDelay: after a failed init;
    // workers: where the key frames are decoded (the process's when none is given).
    Graph(std::shared_ptr<EventManager> eventManager, std::shared_ptr<EventProcessor> eventProcessor,
          AutoContainer camera, std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> outputStream,
          std::chrono::milliseconds noMediaTimeout = kNoMediaTimeout,
          std::chrono::milliseconds retryDelay = kRetryDelay,
          std::shared_ptr<Codecs::Video::PictureWorkers> workers = {});
    ~Graph() override;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // The AudioCodec (52) value for the camera's file stream (QuickTimeFileOutputStream::create):
    // RTSP streams, of both engines, deliver their audio as mu-law whatever the camera sends, so
    // G.726 is decoded only from the other streams.
    static int recordingAudioCodec(Container* camera);

    int start();
    // Closes stream, timers and client; the graph does nothing more until start. Events waiting
    // for their picture are stored without it; pictures under way still reach their askers.
    int stop();

    // 0, or -1 without a camera client (before start, after stop).
    int getStatus(CameraStatus& out) const;
    // The newest JPEG picture made (null when none), unchanged; the sizes and quality are the
    // caller's. For an H.264 camera it may be of an older key frame than the newest, whose JPEG
    // requestLiveImage makes.
    int getLiveImage(AutoVideoSample& out, int index, int width, int height, double quality) const;
    // (picture, sized): the picture, null when there is none; sized when it is already of the size
    // asked, else the caller scales it as it asked.
    using LiveImageHandler = std::function<void(const AutoVideoSample& picture, bool sized)>;
    // The camera's newest picture for a live-image client asking width x height at quality 0..100
    // (the quarter rule of asksForSmallerPicture: anything else is the picture at its own size).
    // An H.264 camera's newest key frame is encoded for it, at the JPEG scale nearest the size
    // asked when smaller (sized true); a JPEG camera's picture comes as the camera sent it (sized
    // false). done runs on this thread, before this returns when the picture is at hand.
    void requestLiveImage(int width, int height, int quality, LiveImageHandler done);
    // The media type of the newest H.264 sample of the current connection; null before one.
    const MediaTypePtr& liveMediaType() const { return liveMediaType_; }
    int addLiveVideoDelegate(std::shared_ptr<ILiveVideoDelegate> delegate);
    // The first entry with that pointer; one not in the list is ignored.
    int removeLiveVideoDelegate(ILiveVideoDelegate* delegate);
    int movePtz(int command);
    int gotoPreset(int presetId);
    // 200 opens a user event, any other type closes it.
    int userEvent(int type);
    // Stores an event of the camera (ticks: its start); the new id, or 0 when it was not stored
    // (also when it waits behind an event whose picture is being made: it is stored in turn).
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
    // Sample time of the last picture whose motion passed the threshold; 0 before any.
    double lastMotionTime() const { return lastMotionTime_; }

private:
    using TimerPtr = std::shared_ptr<boost::asio::steady_timer>;

    void closeStream();
    // The first picture of a connection: the codec's picture road, the media state, event 101 for JPEG.
    void startVideo(const AutoVideoSample& sample);
    TimerPtr arm(std::chrono::milliseconds after, void (Graph::*handler)(const boost::system::error_code&));
    void onNoMediaTimer(const boost::system::error_code& error);
    void onRetryTimer(const boost::system::error_code& error);
    struct KeyFrame;
    struct PictureSize;
    struct PictureJob;
    struct PictureResult;
    // An event waiting its turn to be stored.
    struct QueuedEvent {
        int type = 0;
        uint64_t ticks = 0;
        AutoVideoSample picture;
        std::vector<OverlayRect> rects;
        bool waitsForPicture = false;
        bool toProcessor = false;  // a motion start: handed to the event processor once stored
    };
    using PictureHandler = std::function<void(const AutoVideoSample&)>;
    // The JPEG of a key frame at its own size, as lastPicture_ holds it.
    static const PictureSize kOwnSize;

    // On a picture worker.
    static PictureResult makePictures(const PictureJob& job, Codecs::Video::PictureTools& tools);

    // Gathers the slices of the key frame chosen by the 0.3 s rule; the key frame is whole at the
    // start of the next access unit, and goes on to keyFrameComplete.
    void collectKeyFrame(const AutoVideoSample& sample);
    void keyFrameComplete();
    // The JPEG of the key frame at that size, at once when made, else once the workers made it
    // (null when they could not).
    void requestPicture(const std::shared_ptr<KeyFrame>& keyFrame, const PictureSize& size,
                        PictureHandler done);
    void postPictureJob(const std::shared_ptr<KeyFrame>& keyFrame, PictureJob job);
    void onPictures(const std::shared_ptr<KeyFrame>& keyFrame, const PictureResult& result,
                    unsigned generation);
    void sendToLiveDelegates(VideoSample* sample);
    // A JPEG picture, analysed here.
    void analyseMotion(const AutoVideoSample& picture);
    // What an analysis found at time t; eventPicture is a motion start's picture.
    void onMotionLevel(double t, const Analytics::DetectionResult& result,
                       const AutoVideoSample& eventPicture);
    int storeEvent(int type, uint64_t ticks, const AutoVideoSample& picture,
                   const std::vector<OverlayRect>& rects);
    // Stores the queued events up to the first that still waits for its picture.
    void storeQueuedEvents();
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
    // Held by whoever runs the detector: this thread or a picture worker.
    std::shared_ptr<std::mutex> detectorMutex_ = std::make_shared<std::mutex>();
    int motionThreshold_ = 0;
    double lastAnalysisTime_ = 0;
    double lastMotionTime_ = 0;
    bool motionActive_ = false;
    bool userEventActive_ = false;
    TimerPtr retryTimer_;
    int mediaState_ = 5;
    TimerPtr noMediaTimer_;
    double lastTranscodeTime_ = 0;

    std::chrono::milliseconds noMediaTimeout_;
    std::chrono::milliseconds retryDelay_;
    std::shared_ptr<Codecs::Video::PictureWorkers> workers_;
    std::shared_ptr<Codecs::Video::PictureWorkers::Queue> pictureQueue_;
    // The connection's video is H.264: its key frames go to the picture workers.
    bool h264Pictures_ = false;
    // The slices of the key frame being gathered, until the next access unit starts.
    std::vector<AutoVideoSample> keyFrameUnits_;
    // The newest whole key frame; null for a JPEG stream and after a loss.
    std::shared_ptr<KeyFrame> newestKeyFrame_;
    uint64_t keyFrameCount_ = 0;
    uint64_t lastPictureKeyFrame_ = 0;  // the key frame lastPicture_ was made of
    // Changed by every new connection, loss and close: the analyses of the ones before are dropped.
    unsigned pictureGeneration_ = 0;
    int pictureJobs_ = 0;
    bool behindLogged_ = false;
    // Events in the order they came, behind one that waits for its picture.
    std::deque<QueuedEvent> queuedEvents_;
    // The connection has started, its first picture has not come yet.
    bool videoPending_ = false;
    bool prevWasVcl_ = false;
    bool oldTimeLogged_ = false;
    bool noRequestLogged_ = false;
};

}  // namespace QNLib::Recorder
