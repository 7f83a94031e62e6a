// The recorder's users, the password check and the local access token.
#include "QNLib/Recorder/Core/Recorder.h"

namespace QNLib::Recorder {

AutoContainer Recorder::getUsers() {
    return Container::create();
}
int Recorder::addUser(Container*) {
    return -1;
}
int Recorder::removeUser(int) {
    return -1;
}
int Recorder::updateUser(Container*) {
    return -1;
}
Container* Recorder::authenticateUser(const std::string&, const std::string&) {
    return nullptr;
}
std::string Recorder::getLocalAccessToken() {
    return config_ ? config_->getParam(L, false) : std::string();
}
void Recorder::setLocalAccessToken(const std::string& token) {
    config_->setParam(L, token);
    save();
}

}  // namespace QNLib::Recorder
