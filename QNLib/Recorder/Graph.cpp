#include "QNLib/Recorder/Graph.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include "QNLib/Analytics/MotionDetector.h"
#include "QNLib/Analytics/MotionPolygons.h"
#include "QNLib/Codecs/Audio/AudioDecoderFactory.h"
#include "QNLib/Codecs/Video/CodecFactory.h"
#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Devices/HttpApiRequest.h"
#include "QNLib/Devices/IHttpApi.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/InputStreams/InputStreamFactory.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Recorder {

namespace IS = Network::InputStreams;
using Network::Client::AsioUrlLoaderFactory;

namespace {

constexpr ParamName kMotionAreas = static_cast<ParamName>(7000);
constexpr int kStartWidth = 1280;
constexpr int kStartHeight = 960;
constexpr int kThresholdFactor = 5;

uint64_t ticksOf(double sampleTime) {
    return Util::Time::fromReftime(sampleTime).getTicks();
}

uint64_t nowTicks() {
    return Util::Time::now().getTicks();
}

bool isVideo(const AutoVideoSample& sample) {
    return sample->sampleType() == stH264 || sample->sampleType() == stJPEG;
}

}  // namespace

Graph::Graph(std::shared_ptr<EventManager> eventManager, std::shared_ptr<EventProcessor> eventProcessor,
             AutoContainer camera,
             std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> outputStream,
             std::chrono::milliseconds noMediaTimeout, std::chrono::milliseconds retryDelay)
    : camera_(std::move(camera)),
      outputStream_(std::move(outputStream)),
      eventManager_(std::move(eventManager)),
      eventProcessor_(std::move(eventProcessor)),
      noMediaTimeout_(noMediaTimeout),
      retryDelay_(retryDelay) {
    if (!(camera_ && camera_->getApi() && outputStream_ && eventProcessor_))
        throw std::logic_error("camera_ && camera_->getApi() && outputStream && eventProcessor");
    camera_->removeParam(VideoCodec);
    motionThreshold_ = camera_->getParamInt(ServerMotionDetectionThreshold, true) * kThresholdFactor;
    if (camera_->getParamInt(ServerMotionDetection, true) != 0)
        detector_ = std::make_shared<Analytics::MotionDetector>(
            Analytics::polygonsFromJson(camera_->getParam(kMotionAreas, false)));
    videoState_ = CameraState::Waiting;
}

// Reached only after stop (before it, the stream, client and timers hold the graph), so there is
// nothing left to close.
Graph::~Graph() = default;

int Graph::recordingAudioCodec(Container* camera) {
    IHttpApi* api = camera->getApi();
    HttpApiRequest request;
    if (api && api->getRequest(arGetJpeg, request) && request.mode == RequestMode::Rtp)
        return Codecs::Audio::kAudioCodecG711;
    return camera->getParamInt(AudioCodec, true);
}

int Graph::start() {
    QN_ASSERT_SERVICE_THREAD();
    if (!client_) client_ = std::make_shared<CameraClient>(shared_from_this(), camera_);
    closeStream();
    camera_->setParamInt(Width, kStartWidth);
    camera_->setParamInt(Height, kStartHeight);
    camera_->selectClosestResolution();
    mediaState_ = 1;
    noMediaTimer_ = arm(noMediaTimeout_, &Graph::onNoMediaTimer);
    videoState_ = CameraState::Waiting;
    client_->start();
    return 0;
}

int Graph::stop() {
    QN_ASSERT_SERVICE_THREAD();
    closeStream();
    if (client_) {
        const auto client = std::move(client_);
        client->close();
    }
    // The live feed ends with the graph: its receivers close their streams, and the clients
    // reopen on the next graph. A receiver may unsubscribe itself from onEOS, hence the copy.
    const std::vector<std::shared_ptr<ILiveVideoDelegate>> delegates = liveDelegates_;
    for (const auto& delegate : delegates) delegate->onEOS();
    liveDelegates_.clear();
    return 0;
}

Graph::TimerPtr Graph::arm(std::chrono::milliseconds after,
                           void (Graph::*handler)(const boost::system::error_code&)) {
    auto timer = std::make_shared<boost::asio::steady_timer>(*AsioUrlLoaderFactory::instance().getService());
    timer->expires_after(after);
    timer->async_wait([self = shared_from_this(), handler](const boost::system::error_code& error) {
        ((*self).*handler)(error);
    });
    return timer;
}

void Graph::onNoMediaTimer(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    noMediaTimer_.reset();
    if (client_ && mediaState_ == 1) {
        mediaState_ = 2;
        addEvent(kEventDisconnected, nowTicks(), AutoVideoSample(), {});
    }
}

void Graph::onRetryTimer(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    retryTimer_.reset();
    if (client_) client_->start();
}

void Graph::clientInitComplete() {
    IHttpApi* api = camera_->getApi();
    HttpApiRequest request;
    if (!api || !api->getRequest(arGetJpeg, request)) {
        // Nothing to open: the camera stays failed until its type changes (a rebuilt graph).
        if (!noRequestLogged_)
            logErrorString(__FILE__, __LINE__, camera_->getParam(Name, true), kNoVideoRequest);
        noRequestLogged_ = true;
        videoState_ = CameraState::Failed;
        videoError_ = kNoVideoRequest;
        return;
    }
    videoState_ = CameraState::Working;
    IS::InitStreamParams params;
    params.delegate = shared_from_this();
    params.camera = camera_;
    params.request = request;
    params.hasLiveIdRequest = api->getRequest(arGetLiveId, params.liveIdRequest);
    params.videoParser = api->createInitVideoParser();
    params.rtspEngine = camera_->getParam(RtspDriver, true);
    params.ioService = AsioUrlLoaderFactory::instance().getService();
    if (inputStream_) {
        // The client reports one completion per start, and start closes the stream first.
        logError(__FILE__, __LINE__, "broken invariant", "!inputStream_");
        return;
    }
    try {
        inputStream_ = IS::InputStreamFactory::createInputStream(params);
    } catch (const std::exception& e) {
        logExceptionString(__FILE__, __LINE__, e, camera_->getParam(Name, true));
        videoState_ = CameraState::Failed;
        videoError_ = e.what();
        return;
    }
    if (inputStream_->start() != 0) {
        // The stream logged why; there is nothing it will retry.
        videoState_ = CameraState::Failed;
        videoError_ = "The camera's stream cannot be opened";
    }
}

void Graph::clientInitFailed() {
    videoState_ = CameraState::Waiting;
    if (retryTimer_) retryTimer_->cancel();
    retryTimer_ = arm(retryDelay_, &Graph::onRetryTimer);
}

void Graph::inputStreamMediaStarted(const StreamPtr&, const AutoVideoSample& sample) {
    if (!sample) return;
    // A connection may open with its sound (the libavformat engine, multipart streams): the
    // pictures start with the first video sample.
    videoPending_ = true;
    if (isVideo(sample)) startVideo(sample);
}

void Graph::startVideo(const AutoVideoSample& sample) {
    videoPending_ = false;
    videoState_ = CameraState::Done;
    if (sample->sampleType() == stH264) {
        camera_->removeParam(ContinuousRecordingFramerateMilliseconds);
        camera_->removeParam(EventRecordingFramerateMilliseconds);
    }
    if (sample->sampleType() != stJPEG) {
        transcoder_.reset();
        transcoder_ = std::make_shared<Codecs::Video::TranscoderThread>(
            AsioUrlLoaderFactory::instance().getService(),
            Codecs::Video::createVideoDecoder(sample->getMediaType()),
            Codecs::Video::createVideoEncoder(Codecs::Video::kEncoderJpeg),
            [self = shared_from_this()] { self->onTranscodedSamples(); });
        transcoder_->setSliceWait(sliceWait_);
        transcodingPicture_ = false;
        prevWasVcl_ = false;
        mediaState_ = 3;
    } else {
        mediaState_ = 4;
        addEvent(kEventConnected, ticksOf(sample->getTime()), sample, {});
    }
}

bool Graph::choosePicture(const AutoVideoSample& sample) {
    const uint8_t* nal = sample->getData();
    const size_t size = static_cast<size_t>(sample->getSize());
    if (Codecs::Video::H264::startsAccessUnit(nal, size, prevWasVcl_)) transcodingPicture_ = false;
    prevWasVcl_ = Codecs::Video::H264::isVclUnit(nal, size);
    if (!sample->isKeyFrame()) return false;
    if (transcodingPicture_) return true;
    const double t = sample->getTime();
    if (t < lastTranscodeTime_ || t > lastTranscodeTime_ + kTranscodeInterval) {
        transcodingPicture_ = true;
        lastTranscodeTime_ = t;
        return true;
    }
    return false;
}

void Graph::inputStreamOnSample(const StreamPtr&, const AutoVideoSample& sample) {
    if (!sample) return;
    if (!isVideo(sample)) {
        sendToLiveDelegates(sample.get());
        outputStream_->addSample(sample, false);
        return;
    }
    if (videoPending_) startVideo(sample);
    if (mediaState_ != 3 && mediaState_ != 4) return;
    const bool h264 = sample->sampleType() == stH264;
    if (!lastPicture_) {
        camera_->setParam(VideoCodec, h264 ? "avc1" : "jpeg");
        codec_ = h264 ? "H.264" : "JPEG";
    }
    if (resolution_.empty() && sample->getWidth() > 0 && sample->getHeight() > 0)
        resolution_ = std::to_string(sample->getWidth()) + "x" + std::to_string(sample->getHeight());
    if (!h264) {
        // A JPEG picture, also in a stream that began with H.264: it is the newest picture.
        lastPicture_ = sample;
        analyseMotion(sample);
    } else {
        if (liveMediaType_.get() != sample->getMediaType().get()) liveMediaType_ = sample->getMediaType();
        if (transcoder_ && choosePicture(sample)) transcoder_->addSample(sample);
    }
    // An H.264 unit in a stream that began with JPEG has no transcoder: not analysed.
    sendToLiveDelegates(sample.get());
    outputStream_->addSample(sample, false);
}

void Graph::sendToLiveDelegates(VideoSample* sample) {
    const std::vector<std::shared_ptr<ILiveVideoDelegate>> delegates = liveDelegates_;
    for (const auto& delegate : delegates) delegate->onLiveSample(sample);
}

void Graph::onTranscodedSamples() {
    while (transcoder_) {
        std::optional<Codecs::Video::SampleItem> item = transcoder_->popSampleItem();
        if (!item || !item->picture || !item->jpeg) return;
        lastPicture_ = item->jpeg;
        if (mediaState_ != 4) {
            mediaState_ = 4;
            addEvent(kEventConnected, ticksOf(item->jpeg->getTime()), item->jpeg, {});
        }
        analyseMotion(item->picture);
    }
}

void Graph::analyseMotion(const AutoVideoSample& picture) {
    const double t = picture->getTime();
    if (std::fabs(t - lastAnalysisTime_) < kAnalysisInterval) return;
    lastAnalysisTime_ = t;
    if (!detector_) return;
    Analytics::DetectionResult result;
    if (detector_->detect(picture, result) != 0) return;
    if (result.level > motionThreshold_) {
        if (!motionActive_) {
            AutoVideoSample eventPicture = picture;
            if (picture->sampleType() == stH264) eventPicture = result.decodedPicture;
            startMotion(t, eventPicture, {result.rect});
        }
        lastMotionTime_ = t;
    } else if (motionActive_ && t - lastMotionTime_ > kMotionHold) {
        endMotion(t);
    }
}

void Graph::setEventState(bool on, uint64_t ticks) {
    outputStream_->setEventState(on, ticks);
}

void Graph::startMotion(double time, const AutoVideoSample& picture, const std::vector<OverlayRect>& rects) {
    if (motionActive_) return;
    const uint64_t ticks = ticksOf(time);
    setEventState(true, ticks);
    motionActive_ = true;
    const int id = addEvent(kEventMotion, ticks, picture, rects);
    eventProcessor_->onEvent(kEventMotion, id, ticks, camera_, picture);
}

void Graph::endMotion(double time) {
    if (!motionActive_) return;
    const uint64_t ticks = ticksOf(time);
    if (!userEventActive_) setEventState(false, ticks);
    motionActive_ = false;
    addEvent(kEventMotionRestored, ticks, AutoVideoSample(), {});
}

uint64_t Graph::pictureTicks() const {
    return lastPicture_ ? ticksOf(lastPicture_->getTime()) : nowTicks();
}

int Graph::userEvent(int type) {
    QN_ASSERT_SERVICE_THREAD();
    const uint64_t ticks = pictureTicks();
    if (type == kEventUser) {
        if (userEventActive_) return 0;
        userEventActive_ = true;
        setEventState(true, ticks);
        addEvent(kEventUser, ticks, lastPicture_, {});
    } else if (userEventActive_) {
        userEventActive_ = false;
        if (!motionActive_) setEventState(false, ticks);
        addEvent(kEventUserRestored, ticks, AutoVideoSample(), {});
    }
    return 0;
}

int Graph::addEvent(int type, uint64_t ticks, const AutoVideoSample& picture,
                    const std::vector<OverlayRect>& rects) {
    QN_ASSERT_SERVICE_THREAD();
    Event e;
    e.startTime = ticks;
    if (e.startTime <= Util::kFiletimeOf2012 && !oldTimeLogged_) {
        // A camera or system clock that is wrong: the event is stored with its time all the same.
        logErrorString(__FILE__, __LINE__, camera_->getParam(Name, true),
                       "event time before 2012, the clock is wrong");
        oldTimeLogged_ = true;
    }
    e.type = type;
    e.device = camera_->getParamInt(Id, false);
    e.picture = picture;
    e.rects = rects;
    if (type == kEventMotionRestored && lastEventType_ == kEventMotion) {
        e.picture = lastMotionEvent_.picture;
        e.endTime = lastMotionEvent_.startTime;
    }
    lastEventType_ = type;
    if (eventManager_) eventManager_->addEvent(e);
    if (type == kEventMotion) lastMotionEvent_ = e;
    return e.id;
}

void Graph::inputStreamConnectionLost(const StreamPtr&) {
    videoState_ = CameraState::Failed;
    videoError_ = kConnectionLost;
    const uint64_t now = nowTicks();
    endMotion(Util::Time(now).toReftime());
    addEvent(kEventDisconnected, now, AutoVideoSample(), {});
    lastPicture_.reset();
    liveMediaType_.reset();
}

void Graph::inputStreamAccessDenied(const StreamPtr&, int) {
    if (videoState_ != CameraState::Done && videoState_ != CameraState::Working) return;
    videoState_ = CameraState::AccessDenied;
    addEvent(kEventAccessDenied, nowTicks(), AutoVideoSample(), {});
}

void Graph::inputStreamFailed(const StreamPtr&, const std::string& reason) {
    videoError_ = reason;
}

void Graph::closeStream() {
    transcoder_.reset();
    videoPending_ = false;
    mediaState_ = 5;
    for (TimerPtr* timer : {&noMediaTimer_, &retryTimer_}) {
        if (*timer) (*timer)->cancel();
        timer->reset();
    }
    if (inputStream_) {
        const StreamPtr stream = std::move(inputStream_);
        stream->stop();
        stream->close();
    }
    setEventState(false, nowTicks());
    outputStream_->closeFile();
}

int Graph::getStatus(CameraStatus& out) const {
    QN_ASSERT_SERVICE_THREAD();
    if (!client_) return -1;
    out = client_->getStatus();
    out.videoState = videoState_;
    out.videoError = videoError_;
    out.codec = codec_;
    out.resolution = resolution_;
    return 0;
}

int Graph::getLiveImage(AutoVideoSample& out, int, int, int, double) const {
    QN_ASSERT_SERVICE_THREAD();
    out = lastPicture_;
    return 0;
}

int Graph::addLiveVideoDelegate(std::shared_ptr<ILiveVideoDelegate> delegate) {
    QN_ASSERT_SERVICE_THREAD();
    liveDelegates_.push_back(std::move(delegate));
    return 0;
}

int Graph::removeLiveVideoDelegate(ILiveVideoDelegate* delegate) {
    QN_ASSERT_SERVICE_THREAD();
    for (auto it = liveDelegates_.begin(); it != liveDelegates_.end(); ++it) {
        if (it->get() == delegate) {
            liveDelegates_.erase(it);
            break;
        }
    }
    return 0;
}

int Graph::movePtz(int command) {
    QN_ASSERT_SERVICE_THREAD();
    return client_ ? client_->movePtz(command) : -1;
}

int Graph::gotoPreset(int presetId) {
    QN_ASSERT_SERVICE_THREAD();
    return client_ ? client_->gotoPreset(presetId) : -1;
}

}  // namespace QNLib::Recorder
