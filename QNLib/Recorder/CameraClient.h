// The recorder's HTTP control client of one camera: the optional root probe that follows a
// redirect to another base address, the camera type's init requests with their reply parsers,
// and afterwards the PTZ move and preset requests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Recorder/CameraStatus.h"
#include "QNLib/Recorder/IClientDelegate.h"

namespace QNLib {
class IHttpApi;
struct HttpApiRequest;
}  // namespace QNLib

namespace QNLib::Recorder {

// Made by the camera's graph and held by a shared pointer; recorder service thread only. It holds
// its delegate until close, so the owner must call close (or drop the client) to end the cycle.
class CameraClient : public Network::Client::IUrlLoaderDelegate,
                     public std::enable_shared_from_this<CameraClient> {
public:
    // The camera must be present and have a device API; the delegate must be present.
    CameraClient(std::shared_ptr<IClientDelegate> delegate, AutoContainer camera);
    ~CameraClient() override;
    CameraClient(const CameraClient&) = delete;
    CameraClient& operator=(const CameraClient&) = delete;

    // Abandons whatever is in flight, rebuilds the camera's presets and runs the root probe (when
    // the camera has an address, a Port capability and the type request 31) and the init
    // requests; the outcome reaches the delegate. Returns 0.
    int start();
    // Drops camera and delegate and cancels every loader; the client does nothing more. Returns 0.
    int close();

    // At most this many PTZ and preset requests run at once; a further one cancels the oldest.
    static constexpr size_t kMaxPtzLoaders = 4;

    // PTZ command 1..21: 0 queued; -1 no camera; -2 command out of range; -3 the type has no
    // request for that move.
    int movePtz(int command);
    // 0 queued; -1 no camera; -2 the type has no preset request; -3 no preset with that id.
    int gotoPreset(int presetId);

    // The address and init parts; the video fields stay empty.
    const CameraStatus& getStatus() const { return status_; }
    // The PTZ and preset exchanges still running, oldest first.
    const std::vector<Network::Client::IUrlLoaderPtr>& pendingPtzRequests() const { return ptzLoaders_; }

    void urlLoaderComplete(const Network::Client::IUrlLoaderPtr& loader) override;
    void urlLoaderFailed(const Network::Client::IUrlLoaderPtr& loader,
                         const boost::system::error_code& error) override;

    // Reads a root probe's reply [begin, end): a 3xx status with an absolute Location sets the new
    // base (scheme "://" host ":" port) as the camera's parameter 10008 and in redirectBase, and
    // answers true; any other reply (a relative or unreadable Location among them) changes nothing.
    static bool checkRedirect(const char* begin, const char* end, Container* camera,
                              std::string& redirectBase);

private:
    void sendRequest(int id);
    void startInit();
    void finishInit();
    void fail(const std::string& text);
    void complete();
    void initReply(int key, const Network::Client::IUrlLoaderPtr& loader);
    // Started with this client as delegate; null (logged) when the request cannot be made.
    Network::Client::IUrlLoaderPtr createLoader(const HttpApiRequest& templ, Container* container, int key);
    bool removePtzLoader(const Network::Client::IUrlLoaderPtr& loader);
    void makeRoomForPtzLoader();
    void dropInitLoader();
    void cancelAll();
    IHttpApi* api() const;

    Network::Client::IUrlLoaderPtr initLoader_;
    std::shared_ptr<IClientDelegate> delegate_;
    AutoContainer camera_;
    CameraStatus status_;
    std::vector<Network::Client::IUrlLoaderPtr> ptzLoaders_;
};

}  // namespace QNLib::Recorder
