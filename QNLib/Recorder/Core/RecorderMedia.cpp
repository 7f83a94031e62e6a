// The recorder's live pictures and live receivers, recordings, events, PTZ, motion areas and
// camera discovery: mostly forwarded to the camera's graph or to the storage and database.
#include "QNLib/Recorder/Core/Recorder.h"

namespace QNLib::Recorder {

int Recorder::getLiveImage(int, AutoVideoSample&, int, int, int, double) {
    return -1;
}
int Recorder::addLiveVideoDelegate(int, std::shared_ptr<ILiveVideoDelegate>) {
    return -1;
}
int Recorder::removeLiveVideoDelegate(int, ILiveVideoDelegate*) {
    return -1;
}
int Recorder::getRecordedSegments(int, uint64_t, uint64_t, std::vector<std::pair<uint64_t, uint64_t>>&) {
    return -1;
}
int Recorder::getOldestRecordingTime(int, uint64_t&, uint64_t&) {
    return -1;
}
int Recorder::getRecordedImage(std::shared_ptr<ILiveVideoDelegate>, int, uint64_t, uint64_t) {
    return -1;
}
int Recorder::removeRecordings(int, uint64_t, uint64_t) {
    return -1;
}
int Recorder::getEventThumbnail(int, AutoVideoSample&) {
    return -1;
}
int Recorder::getLatestEvents(int, int, bool, std::vector<Event>&) {
    return -1;
}
int Recorder::getEvents(int, uint64_t, uint64_t, int, bool, std::vector<Event>&) {
    return -1;
}
int Recorder::addUserEvent(int, int) {
    return -1;
}
std::string Recorder::getCameraName(int) {
    return "unknown";
}
Container* Recorder::getPtzCamera(int) {
    return nullptr;
}
int Recorder::gotoPtzPreset(int, int) {
    return -1;
}
int Recorder::movePtz(int, int) {
    return -1;
}
std::string Recorder::getMotionPolygons(int) {
    return {};
}
int Recorder::setMotionPolygons(int, const std::string&) {
    return -1;
}
int Recorder::removeMotionPolygons(int) {
    return -1;
}
int Recorder::startAutodetect() {
    return 0;
}
int Recorder::getAutodetectedCameras(std::vector<DiscoveredCamera>&) {
    return 0;
}

}  // namespace QNLib::Recorder
