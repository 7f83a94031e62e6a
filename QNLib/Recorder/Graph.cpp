#include "QNLib/Recorder/Graph.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include "QNLib/Analytics/MotionDetector.h"
#include "QNLib/Analytics/MotionPolygons.h"
#include "QNLib/Codecs/Audio/AudioDecoderFactory.h"
#include "QNLib/Codecs/Video/CodecFactory.h"
#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/JpegThumbnail.h"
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

// A JPEG of a key frame: width x height (0 x 0: the key frame's own size) at quality 0..100.
struct Graph::PictureSize {
    int width = 0;
    int height = 0;
    int quality = kPictureQuality;
    bool operator==(const PictureSize&) const = default;
};

const Graph::PictureSize Graph::kOwnSize{};

// One whole key frame of the camera: its slices, and the JPEG pictures made of it. This thread
// only; the workers get copies of the slices' pointers.
struct Graph::KeyFrame {
    struct Waiter {
        PictureSize size;
        PictureHandler done;
    };

    const AutoVideoSample* find(const PictureSize& size) const {
        for (const auto& [made, picture] : pictures)
            if (made == size) return &picture;
        return nullptr;
    }
    bool isWaitedFor(const PictureSize& size) const {
        for (const Waiter& w : waiters)
            if (w.size == size) return true;
        return false;
    }

    std::vector<AutoVideoSample> units;
    double time = 0;
    uint64_t number = 0;  // counts the connection's key frames, from 1
    std::vector<std::pair<PictureSize, AutoVideoSample>> pictures;
    std::vector<Waiter> waiters;
};

// What a worker makes of one key frame.
struct Graph::PictureJob {
    std::vector<AutoVideoSample> units;
    double time = 0;
    std::vector<PictureSize> sizes;  // JPEGs
    // Motion analysis with this detector; pictureOnMotion: also the JPEG at its own size when
    // the level passes the threshold (a motion start's event picture).
    std::shared_ptr<Analytics::IDetector> detector;
    std::shared_ptr<std::mutex> detectorMutex;
    int threshold = 0;
    bool pictureOnMotion = false;
};

struct Graph::PictureResult {
    bool decoded = false;
    bool analysed = false;  // the detector ran; detection holds what it found
    Analytics::DetectionResult detection;
    // A JPEG for each size the job asked, and the one made on motion; null where none was made.
    std::vector<std::pair<PictureSize, AutoVideoSample>> pictures;
};

Graph::PictureResult Graph::makePictures(const PictureJob& job, Codecs::Video::PictureTools& tools) {
    PictureResult result;
    for (const PictureSize& size : job.sizes) result.pictures.emplace_back(size, AutoVideoSample());
    using Use = Codecs::Video::PictureTools::Use;
    const Use use = job.sizes.empty() ? Use::Analysis : Use::Picture;
    if (tools.decodeKeyFrame(job.units, use) != 0) return result;  // logged
    result.decoded = true;
    if (job.detector) {
        int aw = 0;
        int ah = 0;
        Analytics::MotionDetector::analysisSize(tools.width(), tools.height(), aw, ah);
        AutoVideoSample gray;
        if (tools.gray(aw, ah, job.time, gray) == 0) {
            std::lock_guard<std::mutex> lock(*job.detectorMutex);
            result.analysed =
                job.detector->detectScaled(gray, tools.width(), tools.height(), result.detection) == 0;
        }
        if (job.pictureOnMotion && result.analysed && result.detection.level > job.threshold &&
            std::find(job.sizes.begin(), job.sizes.end(), kOwnSize) == job.sizes.end()) {
            // A motion start's picture is one to be seen.
            result.pictures.emplace_back(kOwnSize, AutoVideoSample());
            if (use == Use::Analysis && tools.decodeKeyFrame(job.units, Use::Picture) != 0) return result;
        }
    }
    for (auto& [size, picture] : result.pictures)
        tools.jpeg(size.width, size.height, size.quality / 100.0, job.time, picture);  // failures logged
    return result;
}

Graph::Graph(std::shared_ptr<EventManager> eventManager, std::shared_ptr<EventProcessor> eventProcessor,
             AutoContainer camera,
             std::shared_ptr<Network::OutputStreams::ScheduledOutputStream> outputStream,
             std::chrono::milliseconds noMediaTimeout, std::chrono::milliseconds retryDelay,
             std::shared_ptr<Codecs::Video::PictureWorkers> workers)
    : camera_(std::move(camera)),
      outputStream_(std::move(outputStream)),
      eventManager_(std::move(eventManager)),
      eventProcessor_(std::move(eventProcessor)),
      noMediaTimeout_(noMediaTimeout),
      retryDelay_(retryDelay),
      workers_(workers ? std::move(workers) : Codecs::Video::PictureWorkers::shared()) {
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
    for (QueuedEvent& e : queuedEvents_) e.waitsForPicture = false;
    storeQueuedEvents();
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
    ++pictureGeneration_;
    keyFrameUnits_.clear();
    newestKeyFrame_.reset();
    if (sample->sampleType() != stJPEG) {
        // The workers' queue takes the loop of this connection; jobs of the last one still queued
        // run on, and their analyses are dropped.
        pictureQueue_ = workers_->makeQueue(AsioUrlLoaderFactory::instance().getService());
        h264Pictures_ = true;
        behindLogged_ = false;
        prevWasVcl_ = false;
        mediaState_ = 3;
    } else {
        h264Pictures_ = false;
        mediaState_ = 4;
        addEvent(kEventConnected, ticksOf(sample->getTime()), sample, {});
    }
}

void Graph::collectKeyFrame(const AutoVideoSample& sample) {
    const uint8_t* nal = sample->getData();
    const size_t size = static_cast<size_t>(sample->getSize());
    const bool startsUnit = Codecs::Video::H264::startsAccessUnit(nal, size, prevWasVcl_);
    prevWasVcl_ = Codecs::Video::H264::isVclUnit(nal, size);
    // Whatever the time between them, the slices of a picture end where the next access unit
    // starts: a picture is never taken before it is whole.
    if (startsUnit && !keyFrameUnits_.empty()) keyFrameComplete();
    if (!sample->isKeyFrame()) return;
    if (!keyFrameUnits_.empty()) {
        keyFrameUnits_.push_back(sample);
        return;
    }
    const double t = sample->getTime();
    if (t < lastTranscodeTime_ || t > lastTranscodeTime_ + kTranscodeInterval) {
        lastTranscodeTime_ = t;
        keyFrameUnits_.push_back(sample);
    }
}

void Graph::keyFrameComplete() {
    auto keyFrame = std::make_shared<KeyFrame>();
    keyFrame->units = std::move(keyFrameUnits_);
    keyFrameUnits_.clear();
    keyFrame->time = keyFrame->units.front()->getTime();
    keyFrame->number = ++keyFrameCount_;
    newestKeyFrame_ = keyFrame;
    const double t = keyFrame->time;

    PictureJob job;
    // Until the connection's first picture is made, each key frame may be it: the "Connected"
    // event's picture.
    if (mediaState_ != 4) job.sizes.push_back(kOwnSize);
    if (detector_ && std::fabs(t - lastAnalysisTime_) >= kAnalysisInterval) {
        if (!job.sizes.empty() || pictureJobs_ < kMaxPictureJobs) {
            lastAnalysisTime_ = t;
            job.detector = detector_;
            job.detectorMutex = detectorMutex_;
            job.threshold = motionThreshold_;
            // The picture of a motion start, when this key frame may start one: no motion is
            // open, or it may have ended by the time this key frame's analysis comes back.
            job.pictureOnMotion = !motionActive_ || t < lastMotionTime_ || t - lastMotionTime_ > kMotionHold;
        } else if (!behindLogged_) {
            logErrorString(__FILE__, __LINE__, camera_->getParam(Name, true),
                           "the picture workers are behind: key frames go unanalysed");
            behindLogged_ = true;
        }
    }
    // Nothing needs this key frame decoded now: it waits as it came, until someone asks.
    if (job.sizes.empty() && !job.detector) return;
    job.units = keyFrame->units;
    job.time = t;
    for (const PictureSize& size : job.sizes) keyFrame->waiters.push_back({size, nullptr});
    postPictureJob(keyFrame, std::move(job));
}

void Graph::requestPicture(const std::shared_ptr<KeyFrame>& keyFrame, const PictureSize& size,
                           PictureHandler done) {
    if (const AutoVideoSample* made = keyFrame->find(size)) {
        done(*made);
        return;
    }
    const bool underWay = keyFrame->isWaitedFor(size);
    keyFrame->waiters.push_back({size, std::move(done)});
    if (underWay) return;
    PictureJob job;
    job.units = keyFrame->units;
    job.time = keyFrame->time;
    job.sizes.push_back(size);
    postPictureJob(keyFrame, std::move(job));
}

void Graph::postPictureJob(const std::shared_ptr<KeyFrame>& keyFrame, PictureJob job) {
    // The graph and the key frame go back to this thread with the result, and are let go there.
    std::function<void(const PictureResult&)> deliver =
        [self = shared_from_this(), keyFrame, generation = pictureGeneration_](const PictureResult& result) {
            self->onPictures(keyFrame, result, generation);
        };
    std::vector<PictureSize> sizes = job.sizes;
    ++pictureJobs_;
    const bool queued =
        workers_->post(pictureQueue_,
                       [job = std::move(job), deliver = std::move(deliver)](
                           Codecs::Video::PictureTools& tools) mutable -> std::function<void()> {
                           auto result = std::make_shared<PictureResult>(makePictures(job, tools));
                           return [deliver = std::move(deliver), result] { deliver(*result); };
                       });
    if (!queued) {
        // The workers stopped (the recorder is closing): whoever waits gets nothing.
        PictureResult none;
        for (const PictureSize& size : sizes) none.pictures.emplace_back(size, AutoVideoSample());
        onPictures(keyFrame, none, pictureGeneration_ + 1);
    }
}

void Graph::onPictures(const std::shared_ptr<KeyFrame>& keyFrame, const PictureResult& result,
                       unsigned generation) {
    --pictureJobs_;
    // The pictures made stay with their key frame, and go to whoever waits for them, whatever
    // became of the connection meanwhile.
    AutoVideoSample own;
    for (const auto& [size, picture] : result.pictures) {
        if (!picture) continue;
        if (!keyFrame->find(size)) keyFrame->pictures.emplace_back(size, picture);
        if (size == kOwnSize) own = picture;
    }
    std::vector<KeyFrame::Waiter> answered;
    for (auto it = keyFrame->waiters.begin(); it != keyFrame->waiters.end();) {
        const bool tried = std::any_of(result.pictures.begin(), result.pictures.end(),
                                       [&](const auto& made) { return made.first == it->size; });
        if (tried) {
            answered.push_back(std::move(*it));
            it = keyFrame->waiters.erase(it);
        } else {
            ++it;
        }
    }
    if (generation == pictureGeneration_) {
        if (own && keyFrame->number >= lastPictureKeyFrame_) {
            lastPicture_ = own;
            lastPictureKeyFrame_ = keyFrame->number;
        }
        if (own && mediaState_ != 4) {
            mediaState_ = 4;
            addEvent(kEventConnected, ticksOf(own->getTime()), own, {});
        }
        // A motion start takes this key frame's picture; one that was not made (the motion
        // ended while this key frame was analysed) the newest made.
        if (result.analysed) onMotionLevel(keyFrame->time, result.detection, own ? own : lastPicture_);
    }
    for (KeyFrame::Waiter& waiter : answered) {
        if (!waiter.done) continue;
        const AutoVideoSample* made = keyFrame->find(waiter.size);
        waiter.done(made ? *made : AutoVideoSample());
    }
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
        lastPictureKeyFrame_ = keyFrameCount_ + 1;
        newestKeyFrame_.reset();
        analyseMotion(sample);
    } else {
        if (liveMediaType_.get() != sample->getMediaType().get()) liveMediaType_ = sample->getMediaType();
        if (h264Pictures_) collectKeyFrame(sample);
    }
    // An H.264 unit in a stream that began with JPEG has no pictures made: not analysed.
    sendToLiveDelegates(sample.get());
    outputStream_->addSample(sample, false);
}

void Graph::sendToLiveDelegates(VideoSample* sample) {
    const std::vector<std::shared_ptr<ILiveVideoDelegate>> delegates = liveDelegates_;
    for (const auto& delegate : delegates) delegate->onLiveSample(sample);
}

void Graph::analyseMotion(const AutoVideoSample& picture) {
    const double t = picture->getTime();
    if (std::fabs(t - lastAnalysisTime_) < kAnalysisInterval) return;
    lastAnalysisTime_ = t;
    if (!detector_) return;
    Analytics::DetectionResult result;
    {
        // A worker may still analyse a key frame of the connection before.
        std::lock_guard<std::mutex> lock(*detectorMutex_);
        if (detector_->detect(picture, result) != 0) return;
    }
    onMotionLevel(t, result, picture);
}

void Graph::onMotionLevel(double t, const Analytics::DetectionResult& result,
                          const AutoVideoSample& eventPicture) {
    if (result.level > motionThreshold_) {
        if (!motionActive_) startMotion(t, eventPicture, {result.rect});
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
    if (!queuedEvents_.empty()) {
        queuedEvents_.push_back({kEventMotion, ticks, picture, rects, false, true});
        return;
    }
    const int id = storeEvent(kEventMotion, ticks, picture, rects);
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
    if (newestKeyFrame_ && mediaState_ == 4) return ticksOf(newestKeyFrame_->time);
    return lastPicture_ ? ticksOf(lastPicture_->getTime()) : nowTicks();
}

int Graph::userEvent(int type) {
    QN_ASSERT_SERVICE_THREAD();
    const uint64_t ticks = pictureTicks();
    if (type == kEventUser) {
        if (userEventActive_) return 0;
        userEventActive_ = true;
        setEventState(true, ticks);
        const std::shared_ptr<KeyFrame> keyFrame = mediaState_ == 4 ? newestKeyFrame_ : nullptr;
        const AutoVideoSample* made = keyFrame ? keyFrame->find(kOwnSize) : nullptr;
        if (!keyFrame || made) {
            addEvent(kEventUser, ticks, made ? *made : lastPicture_, {});
            return 0;
        }
        // The newest key frame's picture is made first; the event, and any after it, wait for it.
        queuedEvents_.push_back({kEventUser, ticks, AutoVideoSample(), {}, true, false});
        requestPicture(keyFrame, kOwnSize, [self = shared_from_this()](const AutoVideoSample& picture) {
            for (QueuedEvent& e : self->queuedEvents_) {
                if (!e.waitsForPicture) continue;
                e.picture = picture ? picture : self->lastPicture_;
                e.waitsForPicture = false;
                break;
            }
            self->storeQueuedEvents();
        });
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
    if (!queuedEvents_.empty()) {
        queuedEvents_.push_back({type, ticks, picture, rects, false, false});
        return 0;
    }
    return storeEvent(type, ticks, picture, rects);
}

void Graph::storeQueuedEvents() {
    while (!queuedEvents_.empty() && !queuedEvents_.front().waitsForPicture) {
        const QueuedEvent e = std::move(queuedEvents_.front());
        queuedEvents_.pop_front();
        const int id = storeEvent(e.type, e.ticks, e.picture, e.rects);
        if (e.toProcessor) eventProcessor_->onEvent(e.type, id, e.ticks, camera_, e.picture);
    }
}

int Graph::storeEvent(int type, uint64_t ticks, const AutoVideoSample& picture,
                      const std::vector<OverlayRect>& rects) {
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
    // Until the stream reconnects there is no picture: what the workers still make of the key
    // frames before goes only to those who asked for it.
    ++pictureGeneration_;
    keyFrameUnits_.clear();
    newestKeyFrame_.reset();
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
    // Nothing is joined here: jobs under way finish on the workers, and their analyses are dropped.
    ++pictureGeneration_;
    h264Pictures_ = false;
    keyFrameUnits_.clear();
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

void Graph::requestLiveImage(int width, int height, int quality, LiveImageHandler done) {
    QN_ASSERT_SERVICE_THREAD();
    const std::shared_ptr<KeyFrame> keyFrame = mediaState_ == 4 ? newestKeyFrame_ : nullptr;
    if (!keyFrame) {
        done(lastPicture_, false);
        return;
    }
    // The size of the key frame's picture, as the stream's parameter sets give it.
    int pictureWidth = keyFrame->units.front()->getWidth();
    int pictureHeight = keyFrame->units.front()->getHeight();
    if ((pictureWidth <= 0 || pictureHeight <= 0) && lastPicture_) {
        pictureWidth = lastPicture_->getWidth();
        pictureHeight = lastPicture_->getHeight();
    }
    PictureSize size;
    if (Codecs::Video::asksForSmallerPicture(width, height, pictureWidth, pictureHeight)) {
        // The size a thumbnail of the picture at its own size would have, so the client gets the
        // size it got when the picture was scaled from its JPEG.
        const int denominator = Codecs::Video::chooseJpegScale(pictureWidth, pictureHeight, width, height);
        size = {(pictureWidth + denominator - 1) / denominator,
                (pictureHeight + denominator - 1) / denominator, quality};
    }
    requestPicture(keyFrame, size,
                   [self = shared_from_this(), done = std::move(done)](const AutoVideoSample& picture) {
                       // A key frame the workers could not decode: the newest picture made, for the caller to
                       // scale as it would.
                       if (picture)
                           done(picture, true);
                       else
                           done(self->lastPicture_, false);
                   });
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
