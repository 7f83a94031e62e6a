/*
 * Walks a camera through a chain of asynchronous HTTP requests with one init loader in flight at a
 * time. start sends the root probe or goes straight to the init requests; each reply enters
 * urlLoaderComplete, which picks the next step by the loader's key, until complete or fail tells
 * the delegate. PTZ and preset loaders sit in their own list, may run beside that chain, and have
 * their replies dropped unread. Callbacks are matched by loader identity, so one from a replaced
 * loader moves nothing on. After close both camera_ and delegate_ are null, which ends the chain.
 */
#include "QNLib/Recorder/CameraClient.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <boost/algorithm/string/trim.hpp>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/HttpApiRequest.h"
#include "QNLib/Devices/IHttpApi.h"
#include "QNLib/Devices/IInitRequestParser.h"
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Recorder {

using Network::Client::ConfiguredLoaderFactory;
using Network::Client::IUrlLoaderPtr;

namespace {

// checkRedirect sets this parameter on the camera and start removes it again.
constexpr ParamName kRedirectBase = static_cast<ParamName>(10008);
// Shared by all PTZ and preset loaders. It need not be unique, because the callbacks recognise
// these loaders by pointer and not by key.
constexpr int kPtzAndPresetKey = 1;

// This test and the key + 1 steps in initReply rely on arInit0 to arInit9 being consecutive
// values.
bool isInit(int key) {
    return key >= arInit0 && key <= arInit9;
}
bool isFollowUp(int key) {
    return key >= arOInit0 && key <= arOInit9;
}

// The request of PTZ commands 1..11; the relative commands 12..21 send those of 1..10.
int ptzRequest(int command) {
    // Ordered by command, with command 1 at index 0. The caller must have checked the range 1 to
    // 21, as movePtz does.
    static const int kRequests[] = {arPtzUpLeft, arPtzUp,       arPtzUpRight, arPtzLeft,
                                    arPtzRight,  arPtzDownLeft, arPtzDown,    arPtzDownRight,
                                    arPtzZoomIn, arPtzZoomOut,  arPtzStop};
    // Command 12 becomes 1 and sends arPtzUpLeft; 21 becomes 10 and sends arPtzZoomOut. Command
    // 11, the stop, has no relative twin.
    if (command >= 12) command -= 11;
    return kRequests[command - 1];
}

// Returns a copy, so the text stays valid after the loader is dropped. The explicit length keeps
// zero bytes in the reply.
std::string replyText(const IUrlLoaderPtr& loader) {
    const auto& data = loader->getResponseData();
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

}  // namespace

CameraClient::CameraClient(std::shared_ptr<IClientDelegate> delegate, AutoContainer camera)
    : delegate_(std::move(delegate)), camera_(std::move(camera)) {}

// Runs close and its thread assertion, so the last reference has to be released on the service
// thread.
CameraClient::~CameraClient() {
    close();
}

// Null after close as well as for a camera without a type, so one test in the callers covers both.
IHttpApi* CameraClient::api() const {
    return camera_ ? camera_->getApi() : nullptr;
}

// Also called from initReply when a parser asks for a restart, so it must work on a camera that an
// earlier run has already filled. PTZ requests still running are cancelled too.
int CameraClient::start() {
    QN_ASSERT_SERVICE_THREAD();
    cancelAll();
    status_.addressState = CameraState::Waiting;
    status_.initState = CameraState::Waiting;
    IHttpApi* type = api();
    if (!type) {
        logError(__FILE__, __LINE__, "camera client started without a camera type", nullptr);
        return 0;
    }
    // The camera's children are its presets. Clearing them first keeps a restart from adding each
    // one twice.
    camera_->removeAllChildren();
    if (const int ptz = type->getPtzCapabilities(); ptz != 0) {
        camera_->setParamInt(PtzCapabilities, ptz);
        for (const auto& [id, name] : type->getPtzPresets()) {
            Container* preset = camera_->addNewChild();
            preset->setParam(Id, id);
            preset->setParam(Name, name);
        }
        // Numbered presets are only a fallback for a type that lists none by name: a count of 3
        // gives Ids 1, 2 and 3, each also used as the Name.
        if (camera_->getChildrenCount() == 0) {
            for (int n = 1; n <= type->getPtzPresetCount(); ++n) {
                Container* preset = camera_->addNewChild();
                preset->setParamInt(Id, n);
                preset->setParamInt(Name, n);
            }
        }
    }
    // Forgets the base found by an earlier run; only a new root probe can set it again.
    camera_->removeParam(kRedirectBase);
    status_.redirectBase.clear();
    CapabilityList capabilities;
    camera_->getCapabilities(capabilities);
    if (camera_->hasParam(Address, true) && capabilities.contains(Port) && type->hasRequest(arRootProbe))
        sendRequest(arRootProbe);
    else
        startInit();
    return 0;
}

// Camera and delegate go before the loaders are cancelled, so a callback raised by a cancel finds
// no delegate to tell and no camera to continue with.
int CameraClient::close() {
    QN_ASSERT_SERVICE_THREAD();
    camera_.reset();
    delegate_.reset();
    cancelAll();
    return 0;
}

// Needs camera_ to be set, and the client to be held by a shared pointer because of
// shared_from_this. Exceptions stop here and become null, which sendRequest reports as a failed
// init and the PTZ methods as -3.
IUrlLoaderPtr CameraClient::createLoader(const HttpApiRequest& templ, Container* container, int key) {
    try {
        ConfiguredLoaderFactory factory(templ, container);
        return factory.createLoader(shared_from_this(), key, nullptr);
    } catch (const std::exception& e) {
        logExceptionString(__FILE__, __LINE__, e, camera_->getParam(Name, true));
        return nullptr;
    }
}

// The request id doubles as the loader's key; that is how the callbacks later know which step was
// answered.
void CameraClient::sendRequest(int id) {
    HttpApiRequest templ;
    IHttpApi* type = api();
    if (!type || !type->getRequest(id, templ)) {
        fail("Internal Error");
        return;
    }
    // The previous loader is cancelled before the new one is made, which keeps a single init
    // exchange alive.
    dropInitLoader();
    initLoader_ = createLoader(templ, camera_.get(), id);
    if (!initLoader_) fail("Internal Error");
}

// The address counts as Done even when no probe was sent or its reply held no redirect. A probe
// that fails in transport goes through urlLoaderFailed and never gets here.
void CameraClient::startInit() {
    status_.addressState = CameraState::Done;
    if (api()->hasRequest(arInit0)) {
        status_.initState = CameraState::Working;
        sendRequest(arInit0);
    } else {
        finishInit();
    }
}

// Reached when the init requests are through or the type has none. The follow-up requests come
// next, and their outcome cannot fail the init: an error there still ends in complete.
void CameraClient::finishInit() {
    if (api()->hasRequest(arOInit0)) {
        sendRequest(arOInit0);
        return;
    }
    complete();
}

// State and text are stored before the delegate is called, so it can read them through getStatus.
// The client may be closed when this returns, so callers do no further work on it.
void CameraClient::fail(const std::string& text) {
    logErrorString(__FILE__, __LINE__, camera_ ? camera_->getParam(Name, true) : std::string(), text.c_str());
    status_.initState = CameraState::Failed;
    status_.initError = text;
    // A copy: the delegate may close this client while it is called.
    if (const auto delegate = delegate_) delegate->clientInitFailed();
}

void CameraClient::complete() {
    status_.initState = CameraState::Done;
    if (const auto delegate = delegate_) delegate->clientInitComplete();
}

void CameraClient::dropInitLoader() {
    if (initLoader_) initLoader_->cancel();
    initLoader_.reset();
}

// False means the loader is not a PTZ or preset one, which the callbacks log as an unexpected
// sender.
bool CameraClient::removePtzLoader(const IUrlLoaderPtr& loader) {
    const auto it = std::find(ptzLoaders_.begin(), ptzLoaders_.end(), loader);
    if (it == ptzLoaders_.end()) return false;
    ptzLoaders_.erase(it);
    loader->cancel();
    return true;
}

void CameraClient::urlLoaderComplete(const IUrlLoaderPtr& loader) {
    // The delegate may let go of this client while it hears the outcome.
    const auto self = shared_from_this();
    // Anything but the current init loader is a PTZ or preset exchange or a stale one. Its reply
    // is not read, so an HTTP error to a PTZ command goes unnoticed here.
    if (loader != initLoader_) {
        if (!removePtzLoader(loader)) logError(__FILE__, __LINE__, "unexpected sender", nullptr);
        return;
    }
    if (!camera_) {
        logError(__FILE__, __LINE__, "init reply after close", nullptr);
        dropInitLoader();
        return;
    }
    const int key = loader->getKey();
    // A redirect must be stored on the camera before startInit creates the next loader from it.
    // Any other reply, an error status included, just leads on to the init requests.
    if (key == arRootProbe) {
        const std::string reply = replyText(loader);
        checkRedirect(reply.data(), reply.data() + reply.size(), camera_.get(), status_.redirectBase);
        dropInitLoader();
        startInit();
    } else if (isFollowUp(key)) {
        // The reply's content and status are ignored. arOInit0 is followed by arOInit1 and so on
        // until the type has no request for key + 1.
        dropInitLoader();
        if (api()->hasRequest(key + 1)) {
            sendRequest(key + 1);
        } else {
            complete();
        }
    } else if (isInit(key)) {
        initReply(key, loader);
    } else {
        logErrorCode(__FILE__, __LINE__, "reply of an unexpected request", key);
        dropInitLoader();
    }
}

void CameraClient::initReply(int key, const IUrlLoaderPtr& loader) {
    std::shared_ptr<Network::Parser::IInitRequestParser> parser;
    IHttpApi* type = api();
    // Without a parser the reply is not examined at all, not even its status, and the chain moves
    // to the next request.
    if (type->getInitRequestParser(key, parser) != 0 || !parser) {
        dropInitLoader();
        if (type->hasRequest(key + 1))
            sendRequest(key + 1);
        else
            finishInit();
        return;
    }
    // parseReply gets pointers into this string, so it must outlive that call.
    const std::string reply = replyText(loader);
    int status = 0;
    if (String::parseHttpStatus(String::split(reply, "\n"), status) != 0) {
        // Not an HTTP answer: nothing in it is the camera's word on the request.
        logErrorString(__FILE__, __LINE__, "init reply without an HTTP status: " + reply.substr(0, 200),
                       camera_->getParam(Name, true).c_str());
        dropInitLoader();
        fail("Invalid Response from the Camera");
        return;
    }
    // Tested before the template's option, so a refused login fails the init even for a request
    // whose errors are tolerated.
    if (String::isAuthError(status)) {
        logErrorString(__FILE__, __LINE__, "camera refused the init request: " + reply.substr(0, 200),
                       camera_->getParam(Name, true).c_str());
        dropInitLoader();
        fail("Access to the camera is denied: " + std::to_string(status));
        return;
    }
    HttpApiRequest templ;
    type->getRequest(key, templ);
    // Option 1 lets an error status through to the parser. A 500 then reaches parseReply; with any
    // other option it ends as "Camera reported error: 500".
    if (status >= 400 && templ.option != 1) {
        dropInitLoader();
        fail("Camera reported error: " + std::to_string(status));
        return;
    }
    std::string message;
    const int answer =
        parser->parseReply(key, reply.data(), reply.data() + reply.size(), camera_.get(), message);
    // Dropped before the answer is acted on, since the branches below may create a new loader or
    // let the delegate close the client.
    dropInitLoader();
    if (!message.empty()) logErrorString(__FILE__, __LINE__, camera_->getParam(Name, true), message.c_str());
    switch (answer) {
        case Network::Parser::InitParseResult::Done:
            finishInit();
            break;
        case Network::Parser::InitParseResult::Restart:
            start();
            break;
        // Sent without asking hasRequest first, so a parser answering Next for the type's last
        // request ends the init with "Internal Error".
        case Network::Parser::InitParseResult::Next:
            sendRequest(key + 1);
            break;
        default:
            fail("Invalid Response from the Camera");
            break;
    }
}

void CameraClient::urlLoaderFailed(const IUrlLoaderPtr& loader, const boost::system::error_code& error) {
    const auto self = shared_from_this();
    if (loader != initLoader_) {
        if (!removePtzLoader(loader)) logError(__FILE__, __LINE__, "unexpected sender", nullptr);
        return;
    }
    // A failure can arrive with a clear error code; the fixed text keeps the status from showing a
    // success message.
    const std::string text = error ? error.message() : std::string("The camera did not answer");
    logErrorString(__FILE__, __LINE__, camera_ ? camera_->getParam(Name, true) : std::string(), text.c_str());
    if (!camera_) {
        dropInitLoader();
        return;
    }
    const int key = loader->getKey();
    // A failed probe marks the address part here and the init part through fail below, as no init
    // request will follow.
    if (key == arRootProbe) {
        status_.addressState = CameraState::Failed;
        status_.addressError = text;
    }
    dropInitLoader();
    if (!delegate_) return;
    if (isFollowUp(key)) {
        complete();
    } else {
        fail(text);
    }
}

// redirectBase and the camera parameter are written together, after all checks have passed, so a
// false answer leaves both as they were.
bool CameraClient::checkRedirect(const char* begin, const char* end, Container* camera,
                                 std::string& redirectBase) {
    if (!camera || begin == end) return false;
    const std::vector<std::string> lines = String::split(std::string(begin, end), "\n");
    if (lines.empty()) return false;
    const std::string& first = lines[0];
    int status = 0;
    // The status is read from offset 8, behind "HTTP/1." and one version digit: "HTTP/1.1 302
    // Found" leaves " 302 Found", which gives 302.
    if (first.size() <= 8 || first.compare(0, 7, "HTTP/1.") != 0 ||
        std::sscanf(first.c_str() + 8, "%d ", &status) != 1 || status < 300 || status > 399)
        return false;
    for (const std::string& line : lines) {
        if (line.compare(0, 9, "Location:") != 0) continue;
        // Lines were split at "\n" only, so trimming also removes the carriage return left at the
        // end.
        const std::string value = boost::algorithm::trim_copy(line.substr(9));
        int defaultPort = camera->getParamInt(Port, true);
        if (defaultPort == 0) defaultPort = 80;
        logErrorStringCode(__FILE__, __LINE__, "redirect to " + value + ", default port", defaultPort);
        std::string scheme, host, path;
        int port = 0;
        if (String::splitUrl(value, scheme, host, path, port, defaultPort) != 0) continue;
        // Only an absolute address names a new base; a path alone keeps the one there is. An
        // empty host or a port no socket can have would break every later request.
        if (host.empty() || value.compare(0, scheme.size() + 3 + host.size(), scheme + "://" + host) != 0)
            continue;
        if (port < 1 || port > 65535) continue;
        const std::string base = scheme + "://" + host + ":" + std::to_string(port);
        logErrorString(
            __FILE__, __LINE__,
            camera->getParam(Address, true) + ":" + camera->getParam(Port, true) + " redirected to",
            base.c_str());
        redirectBase = base;
        camera->setParam(kRedirectBase, base);
        return true;
    }
    return false;
}

// Returning 0 means only that the request was started; nothing reports later whether the camera
// obeyed.
int CameraClient::movePtz(int command) {
    QN_ASSERT_SERVICE_THREAD();
    if (!camera_) {
        logErrorCode(__FILE__, __LINE__, "no camera, PTZ command", command);
        return -1;
    }
    if (command < 1 || command > 21) {
        logErrorStringCode(__FILE__, __LINE__, camera_->getParam(Name, true) + ": PTZ command out of range",
                           command);
        return -2;
    }
    HttpApiRequest templ;
    IHttpApi* type = api();
    if (!type || !type->getRequest(ptzRequest(command), templ)) {
        logErrorStringCode(__FILE__, __LINE__, camera_->getParam(Name, true) + ": no request for PTZ command",
                           command);
        return -3;
    }
    // Done after the checks, so a command that is out of range or unknown to the type never costs
    // a running one its place.
    makeRoomForPtzLoader();
    IUrlLoaderPtr loader = createLoader(templ, camera_.get(), kPtzAndPresetKey);
    if (!loader) return -3;
    ptzLoaders_.push_back(std::move(loader));
    return 0;
}

int CameraClient::gotoPreset(int presetId) {
    QN_ASSERT_SERVICE_THREAD();
    if (!camera_) {
        logErrorCode(__FILE__, __LINE__, "no camera, preset", presetId);
        return -1;
    }
    HttpApiRequest templ;
    IHttpApi* type = api();
    if (!type || !type->getRequest(arPtzGotoPreset, templ)) {
        logErrorStringCode(__FILE__, __LINE__, camera_->getParam(Name, true) + ": no preset request, preset",
                           presetId);
        return -2;
    }
    // The presets are the children start built, so before the first start, or for a type without
    // PTZ capabilities, start has added none to find.
    Container* preset = camera_->findChildByIntParam(Id, presetId);
    if (!preset) {
        logErrorCode(__FILE__, __LINE__, "no preset", presetId);
        return -3;
    }
    makeRoomForPtzLoader();
    // The loader is configured from the preset child and not from the camera, unlike the other
    // requests.
    IUrlLoaderPtr loader = createLoader(templ, preset, kPtzAndPresetKey);
    if (!loader) return -3;
    ptzLoaders_.push_back(std::move(loader));
    return 0;
}

void CameraClient::makeRoomForPtzLoader() {
    // A client repeating its commands against a slow camera would otherwise pile up connections;
    // the newest command (often a stop) is the one that matters, so the oldest gives way.
    while (ptzLoaders_.size() >= kMaxPtzLoaders) {
        // The copy keeps the loader alive past the erase. It leaves the list before the cancel, so
        // a callback from the cancel cannot find and erase it a second time.
        const IUrlLoaderPtr oldest = ptzLoaders_.front();
        ptzLoaders_.erase(ptzLoaders_.begin());
        oldest->cancel();
    }
}

// The list is emptied by the swap before anything is cancelled, so a callback that searches
// ptzLoaders_ cannot disturb this loop.
void CameraClient::cancelAll() {
    dropInitLoader();
    std::vector<IUrlLoaderPtr> loaders;
    loaders.swap(ptzLoaders_);
    for (const auto& loader : loaders) loader->cancel();
}

}  // namespace QNLib::Recorder
