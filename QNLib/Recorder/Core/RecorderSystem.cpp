// The recorder's schedules, storage locations, space used and system operations.
#include "QNLib/Recorder/Core/Recorder.h"

namespace QNLib::Recorder {

Container* Recorder::getSchedules() {
    return config_ ? config_->getNamedChild(ctSchedules) : nullptr;
}
int Recorder::addSchedule(Container*) {
    return -1;
}
int Recorder::removeSchedule(int) {
    return -1;
}
int Recorder::updateSchedule(Container*) {
    return -1;
}
AutoContainer Recorder::getStorages() {
    return Container::create();
}
boost::system::error_code Recorder::setStorageEnabled(int, bool) {
    return {};
}
int Recorder::getSpaceUsed(uint64_t, std::vector<CRUD::SpaceUsed>&) {
    return 0;
}
CRUD::SystemInfo Recorder::getSystemInfo() {
    return {};
}
int Recorder::setPorts(std::optional<int>, std::optional<int>) {
    return -1;
}
int Recorder::refreshCloudRegistration() {
    return 0;
}
void Recorder::logDiagnostics() {}
std::string Recorder::importOldRecorder() {
    return "not built";
}

}  // namespace QNLib::Recorder
