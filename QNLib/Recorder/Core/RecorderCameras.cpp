// The recorder's cameras: the list, adding, updating and removing, the camera types and their
// capabilities, and the status of a camera's graph.
#include "QNLib/Recorder/Core/Recorder.h"

namespace QNLib::Recorder {

Container* Recorder::getCameras() {
    return config_ ? config_->getNamedChild(ctCameras) : nullptr;
}
int Recorder::addCamera(Container*, std::string&) {
    return -1;
}
int Recorder::removeCamera(int) {
    return -1;
}
int Recorder::updateCamera(Container*) {
    return -1;
}
int Recorder::getCameraTypes(std::map<std::string, std::string>&) {
    return 0;
}
int Recorder::getCameraTypeDefaults(const std::string&, CapabilityList&) {
    return -1;
}
int Recorder::getCameraCapabilities(int, CapabilityList&, std::string&) {
    return -1;
}
int Recorder::getCameraStatus(int id, CameraStatus& out) {
    Graph* graph = graphOf(id);
    return graph ? graph->getStatus(out) : -1;
}

}  // namespace QNLib::Recorder
