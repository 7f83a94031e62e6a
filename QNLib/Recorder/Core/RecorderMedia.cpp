// The recorder's live pictures and live receivers, recordings, events, PTZ, motion areas and
// camera discovery: mostly forwarded to the camera's graph or to the storage and database.
#include <set>
#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>

#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Recorder/Playback/RecordingReaders.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/SlowCallLogger.h"

namespace QNLib::Recorder {

namespace {

// A camera's motion areas: the motion-area resource's JSON, stored as received. No text name.
constexpr ParamName kMotionAreas = static_cast<ParamName>(7000);

}  // namespace

// The picture is delivered in out before the call returns, unlike requestLiveImage, which takes a
// handler. Without a graph for the camera the result is -1 and out is untouched.
int Recorder::getLiveImage(int id, AutoVideoSample& out, int index, int width, int height, double quality) {
    QN_ASSERT_SERVICE_THREAD();
    Graph* graph = graphOf(id);
    return graph ? graph->getLiveImage(out, index, width, height, quality) : -1;
}

// Zero means only that the graph took the request; the picture comes through the handler. On -1
// the handler was not passed on, so the caller must answer its client itself.
int Recorder::requestLiveImage(int id, int width, int height, int quality, LiveImageHandler done) {
    QN_ASSERT_SERVICE_THREAD();
    Graph* graph = graphOf(id);
    if (!graph) return -1;
    graph->requestLiveImage(width, height, quality, std::move(done));
    return 0;
}

// Zero says that the camera has a graph, not that the type has any particular content; out is
// whatever the graph holds at this moment.
int Recorder::getLiveMediaType(int id, MediaTypePtr& out) {
    QN_ASSERT_SERVICE_THREAD();
    Graph* graph = graphOf(id);
    if (!graph) return -1;
    out = graph->liveMediaType();
    return 0;
}

int Recorder::addLiveVideoDelegate(int id, std::shared_ptr<ILiveVideoDelegate> delegate) {
    QN_ASSERT_SERVICE_THREAD();
    Graph* graph = graphOf(id);
    return graph ? graph->addLiveVideoDelegate(std::move(delegate)) : -1;
}

// Takes the bare address where adding takes a shared pointer, so a delegate can be taken off by a
// caller that holds no owning pointer to it.
int Recorder::removeLiveVideoDelegate(int id, ILiveVideoDelegate* delegate) {
    QN_ASSERT_SERVICE_THREAD();
    Graph* graph = graphOf(id);
    return graph ? graph->removeLiveVideoDelegate(delegate) : -1;
}

// Asks the storage and not the graph, so a camera without a running graph can still be queried.
int Recorder::getRecordedSegments(int id, uint64_t from, uint64_t to,
                                  std::vector<std::pair<uint64_t, uint64_t>>& out) {
    QN_ASSERT_SERVICE_THREAD();
    return Storage::listRecordedSegments(id, from, to, out);
}

int Recorder::getOldestRecordingTime(int id, uint64_t& start, uint64_t& end) {
    QN_ASSERT_SERVICE_THREAD();
    return Storage::getOldestRecording(id, start, end);
}

// The reader lives only for this call: it is built with the range, asked for its result and
// destroyed. The delegate is how pictures reach the caller, as there is no output parameter.
int Recorder::getRecordedImage(std::shared_ptr<ILiveVideoDelegate> delegate, int id, uint64_t from,
                               uint64_t to) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Storage::FileReader reader(delegate, id, from, to);
    return reader.result();
}

// The folder manager exists only while the recorder is started, and the deletion goes through it.
// Without it nothing is removed, and the camera's id is logged as the code.
int Recorder::removeRecordings(int id, uint64_t from, uint64_t to) {
    QN_ASSERT_SERVICE_THREAD();
    if (!videoFolderManager_) {
        logErrorCode(__FILE__, __LINE__, "recordings not removed: the recorder is not started", id);
        return -1;
    }
    return videoFolderManager_->removeRecordings(id, from, to);
}

// Takes the id of an event, not of a camera, and needs neither a graph nor the camera itself.
int Recorder::getEventThumbnail(int eventId, AutoVideoSample& out) {
    QN_ASSERT_SERVICE_THREAD();
    return DB::DBEvent::loadEventImage(eventId, out);
}

// The rows as event records, in the database's order: a closing event folds into its opener,
// events of cameras no longer in the tree are dropped, and the overlay text becomes rectangles
// when asked for.
static void appendEvents(const std::vector<DB::EventRecord>& rows, bool withOverlays,
                         const std::vector<int>& cameraIds, std::vector<Event>& out) {
    // A set, because one lookup is made for each row.
    const std::set<int> cameras(cameraIds.begin(), cameraIds.end());
    out.clear();
    for (const DB::EventRecord& row : rows) {
        if (!cameras.count(row.channel)) continue;
        Event event = eventFromRow(row);
        // Rows without overlay text, or with an empty one, are normal and skip the parser.
        if (withOverlays && row.overlay && !row.overlay->empty()) {
            try {
                overlayFromText(*row.overlay, event);
            } catch (const boost::property_tree::ptree_error& e) {
                logExceptionCode(__FILE__, __LINE__, e, row.id);
                // A text that breaks off halfway may have added some rectangles already. They are
                // dropped, but the event itself is kept, so one bad overlay does not cost the list
                // its event.
                event.rects.clear();
            }
        }
        // A closing event may be folded into an entry already in out, so the rows must be handed
        // over in the database's order.
        appendEvent(out, event);
    }
}

// The count goes to the query, and rows are dropped or folded afterwards, so out can hold fewer
// events than rows were read: 50 rows with 5 of a removed camera and 10 closing events folded give
// 35. If the query fails, out keeps its old content.
int Recorder::getLatestEvents(int n, int count, bool withOverlays, std::vector<Event>& out) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(n));
    std::vector<DB::EventRecord> rows;
    if (int rc = DB::DBEvent::listEventsFromId(n, count, rows); rc != 0) return rc;
    // A second timer, labelled with the number of rows, so that a slow log tells building the list
    // from the query before it.
    SlowCallLogger building(__FILE__, __LINE__, std::to_string(rows.size()));
    appendEvents(rows, withOverlays, getCameraIds(), out);
    return 0;
}

// The limits arrive as FILETIME values and are converted, because the query takes absolute times.
// As in getLatestEvents, a failed query leaves out untouched.
int Recorder::getEvents(int id, uint64_t from, uint64_t to, int count, bool withOverlays,
                        std::vector<Event>& out) {
    QN_ASSERT_SERVICE_THREAD();
    std::vector<DB::EventRecord> rows;
    if (int rc = DB::DBEvent::listEvents(id, count, rows, filetimeToAbsoluteTime(from),
                                         filetimeToAbsoluteTime(to));
        rc != 0)
        return rc;
    appendEvents(rows, withOverlays, getCameraIds(), out);
    return 0;
}

int Recorder::addUserEvent(int id, int code) {
    QN_ASSERT_SERVICE_THREAD();
    Graph* graph = graphOf(id);
    return graph ? graph->userEvent(code) : -1;
}

std::string Recorder::getCameraName(int id) {
    QN_ASSERT_SERVICE_THREAD();
    const Container* camera = findCamera(id);
    // An unknown camera gives the text "unknown" and not an empty name, so the result can be shown
    // as it is.
    return camera ? camera->getParam(Name, true) : "unknown";
}

// Returns the live camera node, or null after logging the id. Whether the camera can move at all
// is not checked here.
Container* Recorder::getPtzCamera(int id) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Container* camera = findCamera(id);
    if (!camera) logErrorCode(__FILE__, __LINE__, "invalid camera ID", id);
    return camera;
}

// Preset and move commands go through the graph, so a camera that is configured but has no graph
// gives -1 as well.
int Recorder::gotoPtzPreset(int id, int presetId) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Graph* graph = graphOf(id);
    return graph ? graph->gotoPreset(presetId) : -1;
}

int Recorder::movePtz(int id, int command) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Graph* graph = graphOf(id);
    return graph ? graph->movePtz(command) : -1;
}

// An unknown camera gives an empty text and no error, so the caller cannot tell the cases apart
// from the result alone.
std::string Recorder::getMotionPolygons(int id) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    const Container* camera = findCamera(id);
    return camera ? camera->getParam(kMotionAreas, true) : std::string();
}

int Recorder::setMotionPolygons(int id, const std::string& text) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Container* camera = findCamera(id);
    if (!camera) return -1;
    // The text is stored without being parsed. The graph is rebuilt afterwards to take up the new
    // areas, and its result is returned, so an error can come back with the new text already
    // stored.
    camera->setParam(kMotionAreas, text);
    return rebuildGraph(id);
}

int Recorder::removeMotionPolygons(int id) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Container* camera = findCamera(id);
    if (!camera) return -1;
    // The parameter is taken out rather than set to an empty text, and the graph is rebuilt as in
    // setMotionPolygons.
    camera->removeParam(kMotionAreas);
    return rebuildGraph(id);
}

// The process-wide discovery manager, when the service has made one; without it there is
// nothing to search and nothing found.
int Recorder::startAutodetect() {
    QN_ASSERT_SERVICE_THREAD();
    std::shared_ptr<CameraDiscoveryManager> manager = CameraDiscoveryManager::instance();
    return manager ? manager->search() : 0;
}

int Recorder::getAutodetectedCameras(std::vector<DiscoveredCamera>& out) {
    QN_ASSERT_SERVICE_THREAD();
    std::shared_ptr<CameraDiscoveryManager> manager = CameraDiscoveryManager::instance();
    // Without a manager the result is 0 and out stays as the caller passed it, so the caller
    // should start with an empty list.
    return manager ? manager->getDevices(out) : 0;
}

}  // namespace QNLib::Recorder
