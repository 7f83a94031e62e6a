// The recorder's FTP and mail accounts and its cloud link.
#include "QNLib/Recorder/Core/Recorder.h"

namespace QNLib::Recorder {

Container* Recorder::getFtpAccount(int) {
    return nullptr;
}
int Recorder::updateFtpAccount(Container*) {
    return -1;
}
Container* Recorder::getMailAccount(int) {
    return nullptr;
}
int Recorder::updateMailAccount(Container*) {
    return -1;
}
bool Recorder::isCloudLinked() {
    return false;
}
int Recorder::linkCloudAccount(const std::string&, const std::string&) {
    return -1;
}
int Recorder::unlinkCloudAccount() {
    return -1;
}
int Recorder::linkHomeAccount(Container*, std::string&, std::string&) {
    return -1;
}
int Recorder::createPairingCode(std::shared_ptr<CRUD::ICreatePairingCodeCallback>) {
    return -1;
}
int Recorder::checkPairingCode(int, std::string&) {
    return -1;
}
int Recorder::getCloudState() {
    return -1;
}
int Recorder::getCameraCloudPlan(int, int&) {
    return -1;
}
int Recorder::setCameraCloudPlan(int, int, int, std::shared_ptr<CRUD::IRecorderCloudCameraCallback>) {
    return -1;
}
int Recorder::getLinkState(std::string&, int&) {
    return -1;
}
int Recorder::openLinkWindow() {
    return 0;
}
int Recorder::removeLink() {
    return 0;
}
bool Recorder::isLinkWindowOpen() const {
    return false;
}

}  // namespace QNLib::Recorder
