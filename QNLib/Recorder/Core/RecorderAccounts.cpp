// The recorder's FTP and mail accounts and its cloud link. Without an attached cloud server link
// every cloud operation answers as without one, and linking changes the tree only.
#include "QNLib/Recorder/Auth/PasswordHash.h"
#include "QNLib/Recorder/Core/FtpSettings.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/SlowCallLogger.h"

namespace QNLib::Recorder {

namespace {

// One minute in the tick unit of nowFiletime(), so openLinkWindow can add it to the current time
// without converting.
constexpr uint64_t kLinkWindowTicks = 60 * kTicksPerSecond;

// Until the FTP upload thread exists. Server names, users and passwords stay out of the log.
class DroppingFtpSettingsSink : public Network::IFtpSettingsSink {
public:
    // Nothing is kept here: settings handed over while this sink is installed are not replayed to
    // a later one, so they must be applied again once a real sink is in place.
    void setSettings(const Network::FtpSettings& settings) override {
        logError(__FILE__, __LINE__, "FTP settings dropped: no FTP upload thread",
                 settings.server.empty() ? "no server" : "server set");
    }
};

// One sink for the whole process, made on first use. The reference is to the holder itself, which
// is how setFtpSettingsSink swaps the sink that ftpSettingsSink hands out.
std::shared_ptr<Network::IFtpSettingsSink>& installedFtpSink() {
    static std::shared_ptr<Network::IFtpSettingsSink> sink = std::make_shared<DroppingFtpSettingsSink>();
    return sink;
}

// The account of slot whose Id text is the given container's takes all the given parameters, in
// place, and the configuration is saved; null (logged, nothing changed) when there is none.
Container* updateAccount(Recorder& recorder, ContainerType slot, Container* given, const char* what) {
    const std::string idText = given ? given->getParam(Id, true) : std::string();
    SlowCallLogger slow(__FILE__, __LINE__, idText);
    Container* root = recorder.getConfiguration();
    // A missing tree, a null container and an unknown Id all end in the same branch below, before
    // anything is changed or saved.
    Container* account = root && given ? root->obtainNamedChild(slot)->findChildByParam(Id, idText) : nullptr;
    if (!account) {
        logErrorString(__FILE__, __LINE__, std::string(what) + " account not found", idText.c_str());
        return nullptr;
    }
    // Both sides carry the same Id text at this point, so taking over the parameters cannot turn
    // the account into another one.
    account->copyAllParams(given);
    recorder.save();
    return account;
}

}  // namespace

Network::FtpSettings makeFtpSettings(const Container& account, const std::string& recorderName) {
    Network::FtpSettings settings;
    settings.server = account.getParam(Address, false);
    settings.port = account.getParamInt(Port, false);
    settings.userName = account.getParam(UserName, false);
    settings.password = account.getParam(Password, false);
    settings.folder = account.getParam(F, false);
    // The folder name keeps only ASCII letters and digits behind a fixed prefix: "Front Door 2"
    // becomes "rec__FrontDoor2", and an empty name leaves just "rec__". Names that differ only in
    // dropped characters share a folder.
    settings.recorderFolder = "rec__";
    for (char c : recorderName)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            settings.recorderFolder += c;
    return settings;
}

// Null puts the dropping sink back, so the holder is never empty and ftpSettingsSink can
// dereference it unchecked.
void setFtpSettingsSink(std::shared_ptr<Network::IFtpSettingsSink> sink) {
    installedFtpSink() = sink ? std::move(sink) : std::make_shared<DroppingFtpSettingsSink>();
}

// The reference holds only until the next setFtpSettingsSink, which may release the last owner of
// the sink; fetch it for each use instead of storing it.
Network::IFtpSettingsSink& ftpSettingsSink() {
    return *installedFtpSink();
}

// The folder is derived from the recorder's name at the moment of the call, so a renamed recorder
// uploads under the new name only after this has run again.
void Recorder::applyFtpSettings(Container* account) {
    const std::string recorderName = config_ ? config_->getParam(Name, false) : std::string();
    SlowCallLogger slow(__FILE__, __LINE__, recorderName);
    if (!account) return;
    ftpSettingsSink().setSettings(makeFtpSettings(*account, recorderName));
}

Container* Recorder::getFtpAccount(int id) {
    QN_ASSERT_SERVICE_THREAD();
    return config_ ? config_->obtainNamedChild(ctFtpAccounts)->findChildByIntParam(Id, id) : nullptr;
}

int Recorder::updateFtpAccount(Container* given) {
    QN_ASSERT_SERVICE_THREAD();
    Container* account = updateAccount(*this, ctFtpAccounts, given, "FTP");
    if (!account) return -1;
    // Built from the account in the tree after the copy, not from the given container. When no
    // account matched, the sink keeps its previous settings.
    applyFtpSettings(account);
    return 0;
}

Container* Recorder::getMailAccount(int id) {
    QN_ASSERT_SERVICE_THREAD();
    return config_ ? config_->obtainNamedChild(ctMailAccounts)->findChildByIntParam(Id, id) : nullptr;
}

int Recorder::updateMailAccount(Container* given) {
    QN_ASSERT_SERVICE_THREAD();
    // In place: the cameras' event processors hold the account container and see the change.
    return updateAccount(*this, ctMailAccounts, given, "mail") ? 0 : -1;
}

// Only swaps the pointer: tokens already in the tree are not handed to the new link here.
void Recorder::attachCloudLink(std::shared_ptr<ICloudServerLink> link) {
    QN_ASSERT_SERVICE_THREAD();
    iceServer_ = std::move(link);
}

// The link's own account decides, not the tree: after linkCloudAccount without a link the tokens
// are stored, yet this still answers false.
bool Recorder::isCloudLinked() {
    QN_ASSERT_SERVICE_THREAD();
    return iceServer_ && !iceServer_->cloudAccount().empty();
}

int Recorder::linkCloudAccount(const std::string& token, const std::string& refreshToken) {
    QN_ASSERT_SERVICE_THREAD();
    Container* users = usersSlot();
    if (!users) {
        logError(__FILE__, __LINE__, "link cloud account: no configuration", "");
        return -1;
    }
    // The cloud user has every right; an empty token would make its password the empty text.
    if (token.empty()) {
        logError(__FILE__, __LINE__, "link cloud account: empty token", "");
        return -1;
    }
    // Hashed before the tree is touched, so a failure leaves users and tokens as they were.
    const std::string hash = Auth::hashPassword(token);
    if (hash.empty()) return -1;  // logged; nothing changed
    // unlinkCloudAccount builds the same name to find this user again, so the two must change
    // together. Linking a second time finds the existing user, who keeps the Id and gets the new
    // password.
    const std::string name = "_cloud_" + config_->getParam(Id, false);
    Container* user = findUserByName(name);
    if (!user) {
        user = users->addNewChild();
        user->setParam(Name, name);
        user->setParamInt(Id, takeUserId(users));
    }
    user->setParam(Password, hash);
    config_->setParam(Token, token);
    config_->setParam(R, refreshToken);
    if (iceServer_) {
        iceServer_->setCloudTokens(token, refreshToken);
        iceServer_->updateRecorder(false);
    }
    save();
    return 0;
}

int Recorder::unlinkCloudAccount() {
    QN_ASSERT_SERVICE_THREAD();
    Container* users = usersSlot();
    if (!users) {
        logError(__FILE__, __LINE__, "unlink cloud account: no configuration", "");
        return -1;
    }
    // Only the link's users go: the recorder's own cloud user and the cloud identities. Local
    // users stay, so an administrator can still sign in.
    const std::string ownName = "_cloud_" + config_->getParam(Id, false);
    // Backwards, because a removal shifts only the children behind it, which are already done.
    // With an administrator, the cloud user and one identity, indexes 2 and 1 go and 0 stays.
    for (int i = users->getChildrenCount() - 1; i >= 0; --i) {
        Container* user = users->getChildAt(i);
        const std::string name = user->getParam(Name, false);
        // The own name needs its own comparison: "_cloud_" followed by the recorder's Id does not
        // normally begin with the identity prefix "_cloudid_".
        if (name != ownName && !name.starts_with(kCloudIdentityPrefix)) continue;
        user->releaseChildren(true);
        users->removeChild(user);
    }
    config_->removeParam(Token);
    config_->removeParam(R);
    if (iceServer_) iceServer_->removeRecorder();
    save();
    return 0;
}

int Recorder::linkHomeAccount(Container*, std::string&, std::string&) {
    QN_ASSERT_SERVICE_THREAD();
    logError(__FILE__, __LINE__, "link home account: not supported", "");
    return -1;
}

int Recorder::createPairingCode(std::shared_ptr<CRUD::ICreatePairingCodeCallback> callback) {
    QN_ASSERT_SERVICE_THREAD();
    // The link's result is passed on as it is. Without a link the callback is dropped uncalled,
    // and -1 is the whole answer.
    if (iceServer_) return iceServer_->createPairingCode(std::move(callback));
    logError(__FILE__, __LINE__, "pairing code: no cloud link", "");
    return -1;
}

int Recorder::checkPairingCode(int code, std::string& password) {
    QN_ASSERT_SERVICE_THREAD();
    if (!iceServer_) {
        logErrorCode(__FILE__, __LINE__, "pairing code check: no cloud link", code);
        return -1;
    }
    // Zero is refused before the comparison, so a link whose current code is 0 matches nothing.
    // The password is written only on success.
    if (code == 0 || code != iceServer_->pairingCode()) {
        logErrorCode(__FILE__, __LINE__, "pairing code check: not the current code", code);
        return -1;
    }
    password = pairingPassword_;
    return 0;
}

int Recorder::getCloudState() {
    QN_ASSERT_SERVICE_THREAD();
    return iceServer_ ? iceServer_->pairingRequestStatus() : -1;  // -1: no link, no pairing request
}

int Recorder::getCameraCloudPlan(int id, int& mode) {
    QN_ASSERT_SERVICE_THREAD();
    const Container* camera = findCamera(id);
    if (!camera) {
        logErrorCode(__FILE__, __LINE__, "cloud plan: camera not found", id);
        return -1;
    }
    mode = camera->getParamInt(CloudUploadMode, true);
    return 0;
}

// The camera is checked first, so an unknown one gives -1 even without a link; -2 means a known
// camera but no link, and anything else comes from the link. The tree's CloudUploadMode, which
// getCameraCloudPlan reads, is not written here.
int Recorder::setCameraCloudPlan(int id, int mode, int requestNumber,
                                 std::shared_ptr<CRUD::IRecorderCloudCameraCallback> callback) {
    QN_ASSERT_SERVICE_THREAD();
    if (!findCamera(id)) {
        logErrorCode(__FILE__, __LINE__, "cloud plan: camera not found", id);
        return -1;
    }
    if (iceServer_) return iceServer_->updatePlan(id, mode, requestNumber, std::move(callback));
    logErrorCode(__FILE__, __LINE__, "cloud plan: no cloud link", id);
    return -2;
}

int Recorder::getLinkState(std::string&, int&) {
    QN_ASSERT_SERVICE_THREAD();
    return -1;  // the recorder keeps no link state
}

int Recorder::openLinkWindow() {
    QN_ASSERT_SERVICE_THREAD();
    // Each call restarts the minute instead of adding to it: opened at 0 s and again at 40 s, the
    // window ends at 100 s.
    linkWindowEnd_ = nowFiletime() + kLinkWindowTicks;
    return 0;
}

int Recorder::removeLink() {
    QN_ASSERT_SERVICE_THREAD();
    return 0;
}

bool Recorder::isLinkWindowOpen() const {
    QN_ASSERT_SERVICE_THREAD();
    // No timer closes the window; it is compared with the clock on each question. The end starts
    // at 0, so it counts as closed until first opened, and the end tick itself is already outside.
    return nowFiletime() < linkWindowEnd_;
}

}  // namespace QNLib::Recorder
